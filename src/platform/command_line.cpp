// The Windows command-line encoding, shared by both backends: the Win32 backend builds
// CreateProcessW's command line with it, the stand-in reads ShellExecuteW parameters.
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace kelvane::platform {

std::string build_command_line(const std::vector<std::string>& argv) {
    std::string out;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (i) out += ' ';
        if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
            out += arg;
            continue;
        }
        out += '"';
        std::size_t backslashes = 0;
        for (char ch : arg) {
            if (ch == '\\') {
                ++backslashes;
                continue;
            }
            if (ch == '"') {
                out.append(backslashes * 2 + 1, '\\');
            } else {
                out.append(backslashes, '\\');
            }
            backslashes = 0;
            out += ch;
        }
        // Backslashes before the closing quote must be doubled so it stays a quote.
        out.append(backslashes * 2, '\\');
        out += '"';
    }
    return out;
}

std::vector<std::string> split_command_line(std::string_view s) {
    std::vector<std::string> args;
    std::size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v'; };
    // The program name: up to the next quote when quoted, else up to a blank; no escapes.
    while (i < s.size() && blank(s[i])) ++i;
    if (i < s.size()) {
        std::string prog;
        if (s[i] == '"') {
            ++i;
            while (i < s.size() && s[i] != '"') prog += s[i++];
            if (i < s.size()) ++i;
        } else {
            while (i < s.size() && !blank(s[i])) prog += s[i++];
        }
        args.push_back(std::move(prog));
    }
    for (;;) {
        while (i < s.size() && blank(s[i])) ++i;
        if (i >= s.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < s.size()) {
            char ch = s[i];
            if (!quoted && blank(ch)) break;
            if (ch == '\\') {
                std::size_t n = 0;
                while (i < s.size() && s[i] == '\\') {
                    ++n;
                    ++i;
                }
                if (i < s.size() && s[i] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(n, '\\');
                }
                continue;
            }
            if (ch == '"') {
                if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += ch;
            ++i;
        }
        args.push_back(std::move(arg));
    }
    return args;
}

}  // namespace kelvane::platform
