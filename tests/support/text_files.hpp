#pragma once
// Whole files as text for the tests' fixtures and checks.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kelvane::testsupport {

// The file's bytes as they are; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes the file hold exactly `text`, making its folder first.
inline void write_text(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace kelvane::testsupport
