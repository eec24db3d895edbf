#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/program.hpp"
#include "base/process_end.hpp"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // Left to itself the allocator raises its mmap threshold to the largest block freed so
    // far (up to 32 MB): after one large bridge frame every later block below that size is
    // cut from a thread's arena, and the free top of an arena is not given back by
    // malloc_trim. A fixed threshold keeps large blocks in mappings of their own that go back
    // to the system when freed. After 20,000 hostile frames, settled: 20 MB instead of 30.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
    kelvane::base::end_process(kelvane::app::program_main(std::vector<std::string>(argv, argv + argc)));
}
