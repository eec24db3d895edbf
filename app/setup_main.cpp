#include <string>
#include <vector>

#include "app/setup_program.hpp"

int main(int argc, char** argv) {
    kelvane::app::setup_program_main(std::vector<std::string>(argv, argv + argc), kelvane::setup::SetupMode::Install);
}
