/*
 * Runs a shell command as a child process and condenses its output, exit code or failure into one
 * record. run_custom_command builds the child's description, and run_child starts it, polls it
 * against the deadline and collects both pipes through detached reader threads. The readers share
 * a locked buffer with the run, so the run can give up on a blocked reader without joining it. The
 * kept bytes are then cut at a character border, decoded, trimmed and tried as JSON.
 */
#include "custom/runner.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "shell/spawn.hpp"

namespace kelvane::custom {

namespace {

using Clock = std::chrono::steady_clock;

// What one reader thread has read of its pipe; shared, so a reader still blocked when the
// run gives up on it can finish on its own.
struct PipeText {
    std::mutex m;
    std::condition_variable cv;
    std::string bytes;
    // Counts bytes past the cap too, so it can exceed bytes.size(); cut_output uses it to tell
    // whether output was dropped.
    std::size_t total = 0;
    bool done = false;
};

// Returns at once with the shared buffer. A null pipe gives a buffer that is already done, so
// waiting on it costs nothing.
std::shared_ptr<PipeText> read_in_background(std::unique_ptr<platform::OutputPipe> pipe, std::size_t keep) {
    auto text = std::make_shared<PipeText>();
    if (!pipe) {
        text->done = true;
        return text;
    }
    // The shared_ptr keeps the lambda copyable, which a std::function target must be.
    shell::spawn_detached("custom-pipe", [text, keep, pipe = std::shared_ptr<platform::OutputPipe>(std::move(pipe))] {
        char buf[4096];
        for (;;) {
            auto n = pipe->read(buf, sizeof buf);
            // A read error ends the reading with what came before it.
            if (!n || *n == 0) break;
            std::lock_guard g(text->m);
            // Reading goes on after the cap, since a full pipe would block the child. With keep
            // 8196 and 8192 bytes held, a read of 4096 appends 4 and raises total to 12288.
            if (text->bytes.size() < keep) text->bytes.append(buf, std::min(*n, keep - text->bytes.size()));
            text->total += *n;
        }
        {
            std::lock_guard g(text->m);
            text->done = true;
        }
        text->cv.notify_all();
    });
    return text;
}

// True when the reader has finished, also if `until` has already passed; false only when it is
// still reading at that time.
bool wait_done(PipeText& text, Clock::time_point until) {
    std::unique_lock lk(text.m);
    return text.cv.wait_until(lk, until, [&] { return text.done; });
}

// Copies rather than moves, because a reader that was given up on may still append to the buffer.
std::pair<std::string, std::size_t> take(PipeText& text) {
    std::lock_guard g(text.m);
    return {text.bytes, text.total};
}

// Steps by whole characters, so the cut never lands inside a valid UTF-8 sequence. Shorter text
// comes back complete.
std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
        bool valid = true;
        (void)base::utf8_next(text, pos, valid);
    }
    return std::string(text.substr(0, pos));
}

}  // namespace

base::OrderedJson custom_output_json(const CustomOutput& output) {
    base::OrderedJson j;
    j["text"] = output.text;
    j["json"] = output.json ? base::OrderedJson(*output.json) : base::OrderedJson(nullptr);
    j["error"] = output.error ? base::OrderedJson(*output.error) : base::OrderedJson(nullptr);
    j["at"] = output.at;
    return j;
}

// Uses the wall clock because the value is a date; the time limits use the steady clock, which
// clock changes do not move.
std::int64_t now_ms_since_epoch() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return std::max<std::int64_t>(0, ms);
}

platform::ChildStart shell_command(std::string_view shell, std::string_view command) {
    platform::ChildStart start;
    if (shell == "cmd") {
        // The command dir "C:\x" becomes /d /s /c "dir "C:\x"", and its inner quotes survive
        // because only the outer pair is dropped.
        start.argv = {"cmd.exe"};
        // cmd takes its text as written: with /s it only drops the outer pair of quotes.
        start.raw_arguments = "/d /s /c \"" + std::string(command) + "\"";
        return start;
    }
    start.argv = {"powershell.exe",
                  "-NoProfile",
                  "-NonInteractive",
                  "-ExecutionPolicy",
                  "Bypass",
                  "-Command",
                  std::string(platform::kPowerShellUtf8Prefix) + std::string(command)};
    return start;
}

// The order matters: UTF-8 validity is a strict test, whereas an OEM page could turn valid UTF-8
// into wrong letters. Pure ASCII and empty output pass the first test.
std::string decode_process_output(std::string_view bytes) {
    if (base::is_valid_utf8(bytes)) return std::string(bytes);
    if (auto oem = platform::oem_to_utf8(bytes); oem && !oem->empty()) return *oem;
    return base::utf16_to_utf8(base::utf8_to_utf16(bytes));
}

// Each failure ends up in a field of the result: start_error before the child exists, wait_error
// or stopped after it was ended early. Otherwise exit_code is set.
ChildRun run_child(platform::ChildStart start, const RunLimits& limits) {
    ChildRun run;
    auto exe = platform::find_executable(start.argv.empty() ? std::string() : start.argv.front(),
                                         platform::default_search_places());
    if (!exe) {
        run.start_error = exe.error();
        return run;
    }
    start.application = base::path_to_utf8(*exe);
    start.output = platform::ChildOutput::Pipes;
    // The job lets terminate_tree also reach processes that the shell itself started.
    start.job = true;
    start.creation_flags |= platform::CREATE_NO_WINDOW;
    // Taken before the start, so the time spent starting the child counts towards the limit.
    const auto started = Clock::now();
    auto child = platform::start_child(start);
    if (!child) {
        run.start_error = child.error();
        return run;
    }
    // Both readers start before the first wait; a child that fills an unread pipe would hang until
    // the limit.
    auto out = read_in_background((*child)->take_stdout(), limits.stdout_keep);
    auto err = read_in_background((*child)->take_stderr(), limits.stderr_keep);
    const auto deadline = started + limits.limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Waits the poll time or what is left, if less: with 20 ms left it waits 20, and past the
        // deadline 0, which is one last look.
        const int wait_ms = static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), limits.poll).count());
        auto state = (*child)->wait(wait_ms);
        if (!state) {
            run.wait_error = state.error();
            (*child)->terminate_tree(1);
            (void)(*child)->wait(-1);
            break;
        }
        // Tested before the deadline, so a child that ended by the last look counts as finished,
        // not as stopped.
        if (*state) {
            run.exit_code = **state;
            break;
        }
        if (Clock::now() >= deadline) {
            (*child)->terminate_tree(1);
            (void)(*child)->wait(-1);
            run.stopped = true;
            break;
        }
    }
    // A process the command left behind may hold the pipes: give it a moment, then end it.
    const auto grace = Clock::now() + limits.pipe_grace;
    // Both waits share one end time, so together they take at most one pipe_grace. If stdout is
    // not done by then, stderr is not waited for here.
    const bool read_all = wait_done(*out, grace) && wait_done(*err, grace);
    if (!read_all) {
        (*child)->terminate_tree(1);
        // Ending the job should close the pipes, so the readers get a second, equally short chance
        // to store the last bytes.
        const auto late = Clock::now() + limits.pipe_grace;
        (void)wait_done(*out, late);
        (void)wait_done(*err, late);
    }
    std::tie(run.out, run.out_total) = take(*out);
    run.err = take(*err).first;
    return run;
}

namespace detail {

std::string exit_error(std::string_view stderr_text, platform::DWORD exit_code) {
    const std::string text = decode_process_output(stderr_text);
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = base::unicode_trim(line);
        if (!line.empty()) return first_chars(line, 200);
    }
    // The signed form matches how Windows codes are often shown: 0xC0000005 becomes -1073741819.
    return "код выхода " + std::to_string(static_cast<std::int32_t>(exit_code));
}

// With keep 8192, a three-byte character starting at 8191 would end at 8194, so the cut moves back
// to 8191. Three steps back suffice, as a split character has at most three bytes before the cut.
std::string_view cut_output(std::string_view out, std::size_t total, std::size_t keep) {
    if (total <= keep || out.size() <= keep) return out.substr(0, std::min(out.size(), keep));
    std::size_t cut = keep;
    // Find the lead byte of the last character before the cut.
    for (std::size_t back = 1; back <= 3 && back <= cut; ++back) {
        const auto c = static_cast<unsigned char>(out[cut - back]);
        if ((c & 0xC0) == 0x80) continue;
        const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        const std::size_t start = cut - back;
        // Only a character that the cut split, and that is whole in what was read.
        if (start + len > cut && start + len <= out.size() && base::is_valid_utf8(out.substr(start, len))) cut = start;
        break;
    }
    return out.substr(0, cut);
}

}  // namespace detail

CustomOutput run_custom_command(std::string_view shell, std::string_view command, const RunLimits& limits) {
    CustomOutput result;
    ChildRun run = run_child(shell_command(shell, command), limits);
    if (run.start_error) {
        result.error = "не запустилось: " + *run.start_error;
        result.at = now_ms_since_epoch();
        return result;
    }
    // The run keeps four bytes more than are shown, 8196 against 8192, so cut_output can see a
    // split character whole. stdout_keep must therefore be at least 4.
    const std::string decoded =
        decode_process_output(detail::cut_output(run.out, run.out_total, limits.stdout_keep - 4));
    result.text = std::string(base::unicode_trim(decoded));
    // Partial output of a run that was ended is dropped, so only the error remains.
    if (run.stopped || run.wait_error) {
        result.text.clear();
        result.error = run.stopped ? "дольше " + std::to_string(limits.limit.count() / 1000) + " с — остановлено"
                                   : "состояние процесса не прочитать: " + *run.wait_error;
        result.at = now_ms_since_epoch();
        return result;
    }
    const platform::DWORD code = run.exit_code.value_or(0);
    // A non-zero code adds an error but keeps the text, so a record can hold both.
    if (code != 0) result.error = detail::exit_error(run.err, code);
    if (!result.text.empty()) {
        // The false makes a parse failure return a discarded value instead of throwing. Output
        // such as 42 is valid JSON but stays text only, as does an object cut off at the byte
        // limit.
        auto parsed = base::Json::parse(result.text, nullptr, false);
        if (!parsed.is_discarded() && (parsed.is_object() || parsed.is_array())) result.json = std::move(parsed);
    }
    result.at = now_ms_since_epoch();
    return result;
}

}  // namespace kelvane::custom
