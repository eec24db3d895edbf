// The UI's contract (ui/src/lib/contract.ts) against the program's command table: every
// command the contract calls built is one the program answers, every one it calls not built
// is one the program lacks, and the program has no command the contract leaves out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/dispatch.hpp"
#include "core/subsystems.hpp"

namespace {

using namespace kelvane;

struct ContractCase {
    std::string name;
    bool built = false;      // in builtCommands
    bool not_built = false;  // in notBuiltCommands
    bool in_table = false;
};

void PrintTo(const ContractCase& c, std::ostream* os) { *os << c.name; }

std::string contract_text() {
    std::ifstream in(std::string(KELVANE_TEST_DIR) + "/../../ui/src/lib/contract.ts", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The quoted names of `export const <list> = [ ... ]`.
std::vector<std::string> names_of(const std::string& text, const std::string& list) {
    std::vector<std::string> names;
    const auto start = text.find("export const " + list + " = [");
    if (start == std::string::npos) return names;
    const auto end = text.find(']', start);
    std::istringstream lines(text.substr(start, end - start));
    for (std::string line; std::getline(lines, line);) {
        const auto open = line.find('\'');
        const auto close = open == std::string::npos ? open : line.find('\'', open + 1);
        if (close != std::string::npos) names.push_back(line.substr(open + 1, close - open - 1));
    }
    return names;
}

// The table exactly as the program installs it.
std::vector<std::string> program_commands() {
    const auto registrars = core::subsystem_commands();
    const auto table = core::build_command_table(registrars);
    std::vector<std::string> names;
    for (std::string_view n : table->names()) names.emplace_back(n);
    return names;
}

std::vector<ContractCase> contract_cases() {
    std::map<std::string, ContractCase> cases;
    const std::string text = contract_text();
    const auto entry = [&](const std::string& n) -> ContractCase& {
        return cases.try_emplace(n, ContractCase{.name = n}).first->second;
    };
    for (const auto& n : names_of(text, "builtCommands")) entry(n).built = true;
    for (const auto& n : names_of(text, "notBuiltCommands")) entry(n).not_built = true;
    for (const auto& n : program_commands()) entry(n).in_table = true;
    std::vector<ContractCase> out;
    for (auto& [_, c] : cases) out.push_back(std::move(c));
    return out;
}

class ContractCommands : public ::testing::TestWithParam<ContractCase> {};

TEST(ContractFile, ListsBothKindsOfCommands) {
    const std::string text = contract_text();
    ASSERT_FALSE(text.empty()) << "ui/src/lib/contract.ts not found from " << KELVANE_TEST_DIR;
    EXPECT_GT(names_of(text, "builtCommands").size(), 10u);
    // Every command may be built: the list is still there for the next one.
    EXPECT_NE(text.find("export const notBuiltCommands = ["), std::string::npos);
}

TEST_P(ContractCommands, MatchesTheProgramsTable) {
    const ContractCase& c = GetParam();
    if (c.built && c.not_built)
        ADD_FAILURE() << c.name << " is in builtCommands and in notBuiltCommands";
    else if (c.built)
        EXPECT_TRUE(c.in_table) << c.name
                                << " is in builtCommands, but the program has no such command (misspelt, or not "
                                   "built: move it to notBuiltCommands)";
    else if (c.not_built)
        EXPECT_FALSE(c.in_table) << c.name << " is built now: move it from notBuiltCommands to builtCommands";
    else
        ADD_FAILURE() << c.name << " is a command of the program that ui/src/lib/contract.ts does not list";
}

INSTANTIATE_TEST_SUITE_P(EachCommand, ContractCommands, ::testing::ValuesIn(contract_cases()),
                         [](const ::testing::TestParamInfo<ContractCase>& info) {
                             std::string name = info.param.name;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
                             return name;
                         });

}  // namespace
