#include <string>
#include <vector>

#include "app/program.hpp"

int main(int argc, char** argv) { return kelvane::app::program_main(std::vector<std::string>(argv, argv + argc)); }
