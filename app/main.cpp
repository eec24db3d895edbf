#include <string>
#include <vector>

#include "app/program.hpp"
#include "base/process_end.hpp"

int main(int argc, char** argv) {
    kelvane::base::end_process(kelvane::app::program_main(std::vector<std::string>(argv, argv + argc)));
}
