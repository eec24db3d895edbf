// ShellExecuteW and ShellExecuteExW on the stand-in: recorded; a real executable is
// started, an elevated one after the scripted consent answer.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/diag.hpp"
#include "base/files.hpp"
#include "platform/detail/utf.hpp"
#include "platform/event_log.hpp"
#include "platform/process.hpp"
#include "platform/shell_execute.hpp"
#include "platform/stand-in/admin_control.hpp"
#include "platform/stand-in/control.hpp"
#include "platform/stand-in/model.hpp"
#include "platform/stand-in/net_control.hpp"

namespace kelvane::platform {

namespace {
std::mutex g_scripted_mutex;
std::deque<std::intptr_t> g_scripted;

std::optional<std::intptr_t> next_scripted_result() {
    std::lock_guard lock(g_scripted_mutex);
    if (g_scripted.empty()) return std::nullopt;
    const std::intptr_t r = g_scripted.front();
    g_scripted.pop_front();
    return r;
}
}  // namespace

void standin::script_shell_execute_results(std::vector<std::intptr_t> results) {
    std::lock_guard lock(g_scripted_mutex);
    g_scripted.assign(results.begin(), results.end());
}

std::intptr_t ShellExecuteW(HWND hwnd, std::string_view verb, std::string_view file, std::string_view parameters,
                            std::string_view directory, int show_cmd) {
    (void)hwnd;
    {
        standin::detail::Tx tx;
        record_call_locked(tx, "ShellExecuteW",
                           {std::string(verb), std::string(file), std::string(parameters), std::string(directory),
                            std::to_string(show_cmd)},
                           true);
    }
    if (auto scripted = next_scripted_result()) return *scripted;
    const std::string path(file);
    const bool absolute = !path.empty() && path.front() == '/';
    struct stat st {};
    const bool exists = absolute && ::stat(path.c_str(), &st) == 0;
    // Windows refuses to open a file that is not there, whatever the verb.
    if (absolute && !exists && (errno == ENOENT || errno == ENOTDIR)) return ERROR_FILE_NOT_FOUND;
    const bool program = exists && verb != "runas" && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
    if (!program) return 42;
    StartProcess request;
    request.argv.push_back(path);
    // The parameters are a command line without the program name.
    auto args = split_command_line("x " + std::string(parameters));
    for (std::size_t i = 1; i < args.size(); ++i) request.argv.push_back(args[i]);
    request.working_dir = std::string(directory);
    auto pid = start_process(request);
    return pid ? 42 : 2;
}

}  // namespace kelvane::platform

// ---- ShellExecuteExW with a process handle ----

namespace kelvane::platform {

namespace {

namespace fs = std::filesystem;

std::string hex_mask(DWORD v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(v));
    return buf;
}

// A started process: a real child, or a program the stand-in answered itself.
struct Started {
    std::optional<DWORD> pid;
    std::optional<DWORD> exit_code;  // known once it has ended
};
struct Handles {
    std::mutex m;
    std::map<std::uintptr_t, Started> open;
    std::uintptr_t next = 0x1000;
};
Handles& handles() {
    static Handles* h = new Handles;  // handles may be closed after main() returned
    return *h;
}

HPROCESS keep(Started s) {
    auto& h = handles();
    std::lock_guard g(h.m);
    const std::uintptr_t value = (h.next += 4);
    h.open.emplace(value, s);
    return HPROCESS{value};
}

std::string base_name(std::string_view file) {
    const auto cut = file.find_last_of("\\/");
    return detail::ascii_lower(cut == std::string_view::npos ? file : file.substr(cut + 1));
}

struct Consent {
    enum Kind { Accept, Decline, Fail, NoHandle, Ask } kind = Accept;
    DWORD error = 0;
};
Consent read_consent() {
    std::string text;
    {
        standin::detail::Tx tx;
        text = base::read_file(standin::detail::file_path(tx.md, "consent")).value_or("accept");
    }
    std::istringstream in(text);
    std::string word;
    in >> word;
    if (word == "decline") return {Consent::Decline, ERROR_CANCELLED};
    if (word == "no-handle") return {Consent::NoHandle, 0};
    if (word == "ask") return {Consent::Ask, ERROR_CANCELLED};
    if (word == "fail") {
        unsigned long code = 0;
        in >> code;
        return {Consent::Fail, static_cast<DWORD>(code)};
    }
    return {};
}

// wevtutil's "sl" (set-log) for the stand-in's event log.
DWORD run_wevtutil(const std::vector<std::string>& args) {
    if (args.size() < 3 || !detail::iequals(args[1], "sl")) return ERROR_INVALID_PARAMETER;
    const std::string& channel = args[2];
    if (!standin::event_channel_exists(channel)) return ERROR_EVT_CHANNEL_NOT_FOUND;
    for (std::size_t i = 3; i < args.size(); ++i) {
        const std::string a = detail::ascii_lower(args[i]);
        const bool on = a == "/e:true", off = a == "/e:false";
        if ((on || off) && !standin::set_event_channel(channel, on)) return ERROR_ACCESS_DENIED;
    }
    return 0;
}

// The words of a PowerShell command of the one form the block script is called with: "&",
// braces, ";", "=", bare words, and single-quoted texts (any of the quotes PowerShell takes,
// doubled inside), each text marked so that a quoted "&" is no call.
struct PsWord {
    std::string text;
    bool quoted = false;
};
std::optional<std::vector<PsWord>> powershell_words(std::string_view command) {
    static constexpr std::string_view kQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
    const auto quote_at = [&](std::size_t i) -> std::size_t {
        for (std::string_view q : kQuotes)
            if (command.substr(i).starts_with(q)) return q.size();
        return 0;
    };
    std::vector<PsWord> out;
    for (std::size_t i = 0; i < command.size();) {
        const char c = command[i];
        if (c == ' ' || c == '\t') {
            ++i;
        } else if (std::size_t q = quote_at(i)) {
            PsWord w{"", true};
            for (i += q;;) {
                if (i >= command.size()) return std::nullopt;
                if (std::size_t e = quote_at(i)) {
                    if (std::size_t again = quote_at(i + e)) {
                        w.text.append(command.substr(i, e));
                        i += e + again;
                        continue;
                    }
                    i += e;
                    break;
                }
                w.text += command[i++];
            }
            out.push_back(std::move(w));
        } else if (c == '&' || c == '{' || c == '}' || c == ';' || c == '=') {
            out.push_back({std::string(1, c), false});
            ++i;
        } else {
            PsWord w;
            while (i < command.size() && std::string_view(" \t&{};=").find(command[i]) == std::string_view::npos &&
                   !quote_at(i))
                w.text += command[i++];
            out.push_back(std::move(w));
        }
    }
    return out;
}

// The /bin/sh command line of such a command, or nothing when it has another form.
std::optional<std::vector<std::string>> powershell_command_argv(std::string_view command) {
    auto words = powershell_words(command);
    if (!words || words->size() < 3 || (*words)[0].text != "&" || (*words)[1].text != "{" || words->back().text != "}")
        return std::nullopt;
    std::vector<std::string> env{"/usr/bin/env"}, call;
    std::vector<PsWord> statement;
    const auto take = [&]() -> bool {
        if (statement.empty()) return true;
        const auto& w = statement;
        if (w.size() == 3 && !w[0].quoted && w[0].text.starts_with("$env:") && w[1].text == "=" && w[2].quoted) {
            const std::string name = w[0].text.substr(5);
            env.push_back(name + "=" + w[2].text);
            if (name == "TEMP") env.push_back("TMPDIR=" + w[2].text);
        } else if (!w[0].quoted && w[0].text == "&" && w.size() >= 2 && w[1].quoted && call.empty()) {
            call = {"/bin/sh", w[1].text};
            for (std::size_t i = 2; i < w.size(); ++i) call.push_back(w[i].text);
        } else if (!(w.size() == 2 && w[0].text == "exit" && w[1].text == "$LASTEXITCODE")) {
            return false;
        }
        statement.clear();
        return true;
    };
    for (std::size_t i = 2; i + 1 < words->size(); ++i) {
        if (!(*words)[i].quoted && (*words)[i].text == ";") {
            if (!take()) return std::nullopt;
        } else {
            statement.push_back((*words)[i]);
        }
    }
    if (!take() || call.empty()) return std::nullopt;
    env.insert(env.end(), call.begin(), call.end());
    return env;
}

// Shows the prompt on the virtual screen and waits, without limit as Windows does, until the
// user answers it there. Prompts asked meanwhile wait behind it, one shown at a time.
bool ask_user(const std::string& program, const std::string& parameters) {
    std::uint64_t id = 0;
    {
        standin::detail::Tx tx;
        id = tx.md.next_consent++;
        tx.md.consents.push_back({id, program, parameters, std::nullopt});
        tx.touch();
    }
    standin::detail::Tx tx;
    auto& prompts = tx.md.consents;
    auto mine = [&] { return std::find_if(prompts.begin(), prompts.end(), [&](const auto& c) { return c.id == id; }); };
    tx.md.consent_cv.wait(tx.lk, [&] { return mine() == prompts.end() || mine()->answer.has_value(); });
    const auto it = mine();
    const bool yes = it != prompts.end() && *it->answer;
    if (it != prompts.end()) prompts.erase(it);
    tx.touch();
    return yes;
}

bool fail_with(DWORD code, DWORD* error) {
    if (error) *error = code;
    return false;
}

}  // namespace

bool ShellExecuteExW(const SHELLEXECUTEINFOW& info, HPROCESS* process, DWORD* error) {
    if (process) *process = HPROCESS{};
    {
        standin::detail::Tx tx;
        record_call_locked(tx, "ShellExecuteExW",
                           {hex_mask(info.fMask), info.lpVerb, info.lpFile, info.lpParameters, info.lpDirectory,
                            std::to_string(info.nShow), info.lpIDList ? info.lpIDList->name() : std::string()},
                           true);
    }
    if (info.lpVerb == "runas") {
        const Consent consent = read_consent();
        if (consent.kind == Consent::Decline || consent.kind == Consent::Fail) return fail_with(consent.error, error);
        if (consent.kind == Consent::NoHandle) return true;
        if (consent.kind == Consent::Ask && !ask_user(info.lpFile, info.lpParameters))
            return fail_with(consent.error, error);
    }
    // The parameters are a command line without the program name.
    std::vector<std::string> args = split_command_line("x " + info.lpParameters);
    const std::string name = base_name(info.lpFile);
    Started started;
    if (name == "wevtutil.exe") {
        started.exit_code = run_wevtutil(args);
    } else {
        StartProcess request;
        request.working_dir = info.lpDirectory;
        request.no_window = info.nShow == SW_HIDE;
        if (name == "powershell.exe") {
            auto file = std::find_if(args.begin() + 1, args.end(),
                                     [](const std::string& a) { return detail::iequals(a, "-File"); });
            auto command = std::find_if(args.begin() + 1, args.end(),
                                        [](const std::string& a) { return detail::iequals(a, "-Command"); });
            if (command != args.end() && command + 2 == args.end()) {
                auto argv = powershell_command_argv(*(command + 1));
                if (!argv) return fail_with(ERROR_INVALID_PARAMETER, error);
                request.argv = std::move(*argv);
            } else {
                if (file == args.end() || file + 1 == args.end()) return fail_with(ERROR_INVALID_PARAMETER, error);
                request.argv = {"/bin/sh"};
                request.argv.insert(request.argv.end(), file + 1, args.end());
            }
        } else if (name == "cmd.exe") {
            request.argv = {"cmd.exe"};
            request.raw_arguments = info.lpParameters;
        } else {
            struct stat st {};
            const std::string& path = info.lpFile;
            if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
                ::access(path.c_str(), X_OK) != 0)
                return fail_with(ERROR_FILE_NOT_FOUND, error);
            request.argv = {path};
            request.argv.insert(request.argv.end(), args.begin() + 1, args.end());
        }
        auto pid = start_process(request);
        if (!pid) return fail_with(ERROR_FILE_NOT_FOUND, error);
        started.pid = *pid;
    }
    if (process && (info.fMask & SEE_MASK_NOCLOSEPROCESS)) *process = keep(started);
    return true;
}

DWORD WaitForSingleObject(HPROCESS process, DWORD timeout_ms) {
    Started s;
    {
        auto& h = handles();
        std::lock_guard g(h.m);
        auto it = h.open.find(process.value);
        if (it == h.open.end()) return WAIT_FAILED;
        s = it->second;
    }
    if (s.exit_code) return WAIT_OBJECT_0;
    const auto outcome = wait_for_process(*s.pid, timeout_ms == INFINITE ? -1 : static_cast<int>(timeout_ms));
    if (outcome.result == WaitResult::TimedOut) return WAIT_TIMEOUT;
    if (outcome.result == WaitResult::Failed) return WAIT_FAILED;
    auto& h = handles();
    std::lock_guard g(h.m);
    auto it = h.open.find(process.value);
    if (it != h.open.end()) it->second.exit_code = outcome.exit_code.value_or(0);
    return WAIT_OBJECT_0;
}

bool GetExitCodeProcess(HPROCESS process, DWORD* exit_code) {
    std::optional<DWORD> pid;
    {
        auto& h = handles();
        std::lock_guard g(h.m);
        auto it = h.open.find(process.value);
        if (it == h.open.end()) return false;
        if (it->second.exit_code) {
            *exit_code = *it->second.exit_code;
            return true;
        }
        pid = it->second.pid;
    }
    // Not waited for yet: it may have ended all the same.
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return GetExitCodeProcess(process, exit_code);
    *exit_code = STILL_ACTIVE;
    return true;
}

bool CloseHandle(HPROCESS process) {
    auto& h = handles();
    std::lock_guard g(h.m);
    return h.open.erase(process.value) > 0;
}

}  // namespace kelvane::platform

// ---- the administrator's side of the control interface ----

namespace kelvane::platform::standin {

void set_consent_answer(std::string_view answer) {
    standin::detail::Tx tx;
    const std::string path = standin::detail::file_path(tx.md, "consent");
    if (!standin::detail::write_file_atomic(path, std::string(answer) + "\n"))
        base::diag("platform", "cannot write the consent answer");
}

bool answer_consent(std::uint64_t id, bool yes) {
    standin::detail::Tx tx;
    for (auto& c : tx.md.consents) {
        if (c.id != id || c.answer) continue;
        c.answer = yes;
        tx.md.consent_cv.notify_all();
        tx.touch();
        return true;
    }
    return false;
}

}  // namespace kelvane::platform::standin
