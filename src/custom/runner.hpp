#pragma once
// Runs one custom command through PowerShell or cmd without a console window, with a time
// limit, and condenses what it printed into a CustomOutput.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The record holds a JSON value, so its users need the whole library.
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "platform/process.hpp"

namespace kelvane::custom {

// The result of one run.
struct CustomOutput {
    std::string text;                // standard output, trimmed; empty when it did not start or was stopped
    std::optional<base::Json> json;  // `text` as JSON, only an object or an array
    std::optional<std::string> error;
    std::int64_t at = 0;  // ms since 1970 when the record was built
};

// {text, json, error, at} with null for what is absent, in that order.
base::OrderedJson custom_output_json(const CustomOutput& output);

// The milliseconds since 1970 now (0 before).
std::int64_t now_ms_since_epoch();

// "cmd" (exactly) runs cmd.exe with "/d /s /c "<command>"" as written; every other shell
// PowerShell with its six arguments. The description has no streams, no flags, no job.
platform::ChildStart shell_command(std::string_view shell, std::string_view command);

// What a process printed: UTF-8 when valid, else the OEM code page, else UTF-8 with U+FFFD.
std::string decode_process_output(std::string_view bytes);

struct RunLimits {
    std::chrono::milliseconds limit{20'000};     // from the start of the child
    std::chrono::milliseconds poll{50};          // the longest wait between two looks at the child
    std::chrono::milliseconds pipe_grace{1000};  // after the child ended, for what it left holding the pipes
    std::size_t stdout_keep = 8192 + 4;          // bytes of standard output kept (the rest is read and dropped)
    std::size_t stderr_keep = std::size_t{1} << 20;
};

// One blocking run of a child with pipes: what it printed and how it ended.
struct ChildRun {
    std::optional<std::string> start_error;  // the child did not start: the description
    std::string out, err;                    // as kept (see RunLimits)
    std::size_t out_total = 0;               // bytes of standard output in all
    std::optional<platform::DWORD> exit_code;
    bool stopped = false;                   // ended at the time limit
    std::optional<std::string> wait_error;  // its state could not be read; it was ended
};
// Starts `start` (looked up in the program search places, with pipes, CREATE_NO_WINDOW and
// a job) and waits for it within the limits. At the limit the whole job is ended; once the
// child has ended, its pipes are read for at most `pipe_grace` more, then the rest of the
// job is ended and what was read is kept.
ChildRun run_child(platform::ChildStart start, const RunLimits& limits = {});

inline constexpr int kCustomLimitSeconds = 20;

// Runs the command and always gives a record; failures are inside it.
CustomOutput run_custom_command(std::string_view shell, std::string_view command, const RunLimits& limits = {});

namespace detail {
// The error of a failed run: the first non-blank line of standard error (200 characters at
// most), else "код выхода <signed code>".
std::string exit_error(std::string_view stderr_text, platform::DWORD exit_code);
// Standard output cut to `keep` bytes, without a UTF-8 character the cut split.
std::string_view cut_output(std::string_view out, std::size_t total, std::size_t keep);
}  // namespace detail

}  // namespace kelvane::custom
