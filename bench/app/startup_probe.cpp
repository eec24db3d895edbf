// The program, ended right after its setup step: it writes the monotonic time at which the
// setup step returned (every window created, `settings` published, every thread started)
// to the file named by KELVANE_PROBE_OUT and exits.
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/program.hpp"
#include "base/env.hpp"
#include "shell/fatal.hpp"

int main(int argc, char** argv) {
    return kelvane::app::program_main(
        std::vector<std::string>(argv, argv + argc), [](const kelvane::shell::ShellHandle&) {
            timespec ts{};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            if (auto out = kelvane::base::env_get("KELVANE_PROBE_OUT")) {
                if (FILE* f = std::fopen(out->c_str(), "w")) {
                    std::fprintf(f, "%lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
                    std::fclose(f);
                }
            }
            kelvane::shell::exit_process(0);
        });
}
