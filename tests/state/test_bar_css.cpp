#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "state/bar_css.hpp"
#include "state/settings_file.hpp"
#include "support.hpp"

#ifndef _WIN32
#include "platform/stand-in/control.hpp"
#endif

namespace kelvane::test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// ---- the template ----

TEST(BarCssTemplate, IsOneCommentHeaderAndTwoCommentedExamples) {
    const std::string t(state::bar_css_template());
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), '\n');
    EXPECT_EQ(t.find('\r'), std::string::npos);
    EXPECT_THAT(t, StartsWith("/* " + std::string(74, '=') + "\n"));
    EXPECT_THAT(t, HasSubstr("\n   " + std::string(74, '=') + " */\n"));
    for (const char* line :
         {"   Kelvane — свой CSS для бара\n", "   Файл: %APPDATA%\\Kelvane\\bar.css. Сохраните — бар обновится сам.\n",
          "   Он подключается последним, поверх темы из «Настройки → Бар → Вид»:\n",
          "   любой ваш селектор побеждает встроенные правила.\n", "\n   ПЕРЕМЕННЫЕ (задайте на .bar)\n",
          "\n   КЛАССЫ\n", "\n   ОГРАНИЧЕНИЯ\n", "\n\n/* Пример 1. Часы цветом акцента и чуть крупнее:\n",
          "\n\n/* Пример 2. Градиентный фон островов и мягкая рамка:\n"})
        EXPECT_THAT(t, HasSubstr(line));
    for (const char* word : {"--bar-bg",
                             "--bar-fg",
                             "--bar-border-color",
                             "--bar-border-w",
                             "--bar-radius",
                             "--bar-font-size",
                             "--bar-weight",
                             "--bar-icon",
                             "--bar-hover",
                             "--item-pad",
                             "--item-gap",
                             "--island-pad",
                             "--font-ui",
                             "--font-display",
                             "--font-icon",
                             ".s-islands",
                             ".s-solid",
                             ".s-minimal",
                             ".s-chips",
                             ".slot.left",
                             ".island",
                             ".active-window",
                             ".traffic",
                             ".item .icon",
                             ".item .label",
                             ".item.clickable",
                             "color: var(--accent)",
                             "font-size: 16px",
                             "linear-gradient(135deg, #1e1b4b, #312e81)",
                             "rgba(165, 180, 252, 0.25)"})
        EXPECT_THAT(t, HasSubstr(word));
    for (const char* limit : {"     · Окно бара вырезано по форме островов/чипов: тени, свечение и всё, что\n"
                              "       выходит за их края, обрезается. Размытия фона нет — только прозрачность.\n",
                              "     · url() и @import загружают файлы из сети при каждом запуске бара.\n"})
        EXPECT_THAT(t, HasSubstr(limit));

    // Comments only: without them nothing but white space is left, so the bar looks the same.
    std::string rest;
    for (std::size_t i = 0; i < t.size();) {
        if (t.compare(i, 2, "/*") == 0) {
            const auto end = t.find("*/", i + 2);
            ASSERT_NE(end, std::string::npos);
            i = end + 2;
        } else {
            rest += t[i++];
        }
    }
    for (char c : rest) EXPECT_TRUE(std::isspace(static_cast<unsigned char>(c))) << rest;
    EXPECT_EQ(std::count(t.begin(), t.end(), '*'), 6);  // three comments, nothing else
}

// ---- the file and the commands ----

class BarCss : public StateTest {
protected:
    fs::path css() const { return kelvane() / "bar.css"; }
    fs::path tmp() const { return kelvane() / "bar.tmp"; }
    std::vector<json> published() const {
        std::vector<json> out;
        for (const auto& e : recorder_->events_named("bar-css")) out.push_back(e);
        return out;
    }
};

TEST_F(BarCss, EnsureCreatesTheTemplateOnceAndPublishesNothing) {
    ASSERT_TRUE(state::ensure_bar_css());
    EXPECT_EQ(read_text(css()), state::bar_css_template());
    EXPECT_FALSE(fs::exists(tmp()));
    write_text(css(), ".bar{}");
    ASSERT_TRUE(state::ensure_bar_css());
    EXPECT_EQ(read_text(css()), ".bar{}");
    EXPECT_TRUE(published().empty());
}

TEST_F(BarCss, GetRepliesTheTextTheTemplateOrNothing) {
    EXPECT_EQ(state::bar_css_get(), state::bar_css_template());  // missing: the template
    EXPECT_FALSE(fs::exists(css()));                             // and the file is not made
    write_text(css(), ".item.clock { color: red; } /* час */");
    EXPECT_EQ(state::bar_css_get(), ".item.clock { color: red; } /* час */");
    write_text(css(), std::string("\xff\xfe not text"));
    EXPECT_EQ(state::bar_css_get(), "");
    fs::remove(css());
    fs::create_directories(css());  // exists, cannot be read
    EXPECT_EQ(state::bar_css_get(), "");
}

TEST_F(BarCss, SetWritesThroughTheTmpFileAndPublishesOnlyChanges) {
    ASSERT_TRUE(state::write_bar_css(shell_, ".bar { --accent: red; }"));
    EXPECT_EQ(read_text(css()), ".bar { --accent: red; }");
    EXPECT_FALSE(fs::exists(tmp()));
    fs::last_write_time(css(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    const auto stamp = fs::last_write_time(css());
    ASSERT_TRUE(state::write_bar_css(shell_, ".bar { --accent: red; }"));  // rewritten ...
    EXPECT_NE(fs::last_write_time(css()), stamp);
    EXPECT_EQ(published(), std::vector<json>{json(".bar { --accent: red; }")});  // ... but no event

    auto reset = state::bar_css_reset(shell_);
    ASSERT_TRUE(reset);
    EXPECT_EQ(*reset, state::bar_css_template());
    EXPECT_EQ(read_text(css()), state::bar_css_template());
    EXPECT_EQ(state::hub_get("bar-css"), json(std::string(state::bar_css_template())));
}

TEST_F(BarCss, AFailedWriteKeepsTheOldFileAndPublishesNothing) {
    ASSERT_TRUE(state::write_bar_css(shell_, "old"));
    fs::create_directories(tmp() / "blocked");
    auto r = state::write_bar_css(shell_, "new");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_FALSE(state::bar_css_reset(shell_));
    EXPECT_EQ(read_text(css()), "old");
    EXPECT_EQ(state::hub_get("bar-css"), json("old"));
    EXPECT_EQ(published().size(), 1u);
}

// ---- the watcher ----

TEST(BarCssWatchStep, PublishesOnTheFirstPassOnChangesAndOnceWhenTheFileGoes) {
    struct Look {
        std::optional<std::int64_t> mtime;  // nothing: attributes cannot be read
        bool publish;
    };
    const std::vector<std::pair<const char*, std::vector<Look>>> runs = {
        {"present from the start", {{5, true}, {5, false}, {5, false}, {6, true}, {6, false}}},
        {"missing from the start", {{std::nullopt, true}, {std::nullopt, false}, {7, true}, {7, false}}},
        {"deleted and back", {{5, true}, {std::nullopt, true}, {std::nullopt, false}, {5, true}, {5, false}}},
        {"time going back counts", {{9, true}, {3, true}, {3, false}}},
    };
    for (const auto& [name, looks] : runs) {
        state::BarCssWatch w;
        for (std::size_t i = 0; i < looks.size(); ++i)
            EXPECT_EQ(state::bar_css_watch_step(w, looks[i].mtime), looks[i].publish) << name << " pass " << i;
    }
}

TEST_F(BarCss, WatchPassesFollowTheRealFile) {
    state::BarCssWatch w;
    state::bar_css_watch_pass(shell_, w);  // missing at the first pass: the empty text
    EXPECT_EQ(state::hub_get("bar-css"), json(""));
    ASSERT_TRUE(state::ensure_bar_css());
    state::bar_css_watch_pass(shell_, w);
    EXPECT_EQ(state::hub_get("bar-css"), json(std::string(state::bar_css_template())));

    // An outside editor saves the file.
    write_text(css(), ".bar { --bar-radius: 4px; }");
    fs::last_write_time(css(), fs::last_write_time(css()) + std::chrono::seconds(5));
    state::bar_css_watch_pass(shell_, w);
    EXPECT_EQ(state::hub_get("bar-css"), json(".bar { --bar-radius: 4px; }"));
    state::bar_css_watch_pass(shell_, w);

    fs::remove(css());
    state::bar_css_watch_pass(shell_, w);
    state::bar_css_watch_pass(shell_, w);
    EXPECT_EQ(state::hub_get("bar-css"), json(""));
    EXPECT_EQ(state::bar_css_get(), state::bar_css_template());
    EXPECT_FALSE(fs::exists(css()));
    EXPECT_EQ(published(), (std::vector<json>{json(""), json(std::string(state::bar_css_template())),
                                              json(".bar { --bar-radius: 4px; }"), json("")}));
}

// ---- the code editor on the search path ----

class CodeCmd : public BarCss {
protected:
    void SetUp() override {
        BarCss::SetUp();
        bin_ = root() / "editor bin";
        fs::create_directories(bin_);
    }
    EnvGuard path_{"PATH"};
    fs::path bin_;
};

TEST_F(CodeCmd, FirstSearchPathEntryHoldingTheFileWins) {
    path_.set(std::nullopt);
    EXPECT_EQ(state::find_code_cmd(), std::nullopt);

    const fs::path folder = root() / "folder";
    fs::create_directories(folder / "code.cmd");  // a folder of that name is skipped
    write_text(bin_ / "code.cmd", "@echo off");
    const fs::path second = root() / "second";
    write_text(second / "code.cmd", "@echo off");
    path_.set(";" + base::path_to_utf8(root() / "none") + ";" + base::path_to_utf8(folder) + ";" +
              base::path_to_utf8(bin_) + ";" + base::path_to_utf8(second));
    EXPECT_EQ(state::find_code_cmd(), base::path_to_utf8(bin_ / "code.cmd"));

    path_.set(base::path_to_utf8(folder));
    EXPECT_EQ(state::find_code_cmd(), std::nullopt);
#ifndef _WIN32
    const fs::path linked = root() / "linked";
    fs::create_directories(linked);
    fs::create_symlink(bin_ / "code.cmd", linked / "code.cmd");  // a symbolic link is skipped
    path_.set(base::path_to_utf8(linked));
    EXPECT_EQ(state::find_code_cmd(), std::nullopt);
#endif
}

TEST_F(CodeCmd, EmptyAndRelativeEntriesNameNoFolder) {
    // A code.cmd in the current folder is what cmd would find first; it must not count.
    const fs::path here = fs::current_path();
    fs::current_path(bin_);
    write_text(bin_ / "code.cmd", "@echo off");
    fs::create_directories(bin_ / "rel");
    write_text(bin_ / "rel" / "code.cmd", "@echo off");
    path_.set(";rel;.");
    EXPECT_EQ(state::find_code_cmd(), std::nullopt);
    path_.set("rel;" + base::path_to_utf8(bin_));
    EXPECT_EQ(state::find_code_cmd(), base::path_to_utf8(bin_ / "code.cmd"));
    fs::current_path(here);
}

// What cmd.exe makes of the text after "/c" (delayed expansion off, as by default):
// first %NAME% of a defined variable is replaced (an undefined one stays as written),
// then carets escape the next character outside quotes, and an unescaped & | < > outside
// quotes would end the command or redirect it.
struct CmdOutcome {
    std::string command;
    bool operator_seen = false;
};
CmdOutcome cmd_reads(std::string_view line, const std::map<std::string, std::string>& env) {
    std::string expanded;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '%') {
            const auto close = line.find('%', i + 1);
            if (close != std::string_view::npos) {
                std::string name(line.substr(i + 1, close - i - 1));
                for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                if (auto it = env.find(name); it != env.end() && !name.empty()) {
                    expanded += it->second;
                    i = close;
                    continue;
                }
            }
        }
        expanded += line[i];
    }
    CmdOutcome out;
    bool quoted = false;
    for (std::size_t i = 0; i < expanded.size(); ++i) {
        const char c = expanded[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == '^') {
            if (++i < expanded.size()) out.command += expanded[i];
            continue;
        } else if (!quoted && (c == '&' || c == '|' || c == '<' || c == '>')) {
            out.operator_seen = true;
        }
        out.command += c;
    }
    return out;
}

TEST(CmdQuoteArgument, EveryPathReachesTheEditorUnchanged) {
    const std::map<std::string, std::string> env = {{"USERNAME", "x & calc"}, {"APPDATA", "C:\\evil\" & calc"}};
    const std::vector<std::string> paths = {
        "C:\\Users\\Ann\\AppData\\Roaming\\Kelvane\\bar.css",
        "C:\\Users\\Ann Lee\\AppData\\Roaming\\Kelvane\\bar.css",
        "C:\\Users\\R&D\\AppData\\Roaming\\Kelvane\\bar.css",
        "C:\\Users\\a^b\\bar.css",
        "C:\\Users\\%USERNAME%\\bar.css",
        "C:\\Users\\100%\\bar.css",
        "C:\\Users\\(x86) | <in> !bang!\\bar.css",
        "C:\\Users\\Анна & co\\bar.css",
        "C:\\trailing\\",
        "C:\\back\\\\slashes\\\\",
    };
    for (const auto& path : paths) {
        auto params = state::code_editor_parameters(path);
        ASSERT_TRUE(params) << path;
        ASSERT_THAT(*params, StartsWith("/c code ")) << path;
        const CmdOutcome read = cmd_reads(params->substr(3), env);
        EXPECT_FALSE(read.operator_seen) << path << " -> " << *params;
        // cmd runs `code` with one argument, which the editor's own reader turns back into the path.
        auto args = platform::split_command_line(read.command);
        ASSERT_EQ(args.size(), 2u) << read.command;
        EXPECT_EQ(args[0], "code");
        EXPECT_EQ(args[1], path) << read.command;
    }
    // No Windows path holds these; refused rather than passed on.
    EXPECT_EQ(state::cmd_quote_argument("C:\\a\"b"), std::nullopt);
    EXPECT_EQ(state::cmd_quote_argument("C:\\a\nb"), std::nullopt);
    EXPECT_EQ(state::cmd_quote_argument("C:\\a\rb"), std::nullopt);
}

TEST(CmdReadsModel, SeesTheAttackItGuardsAgainst) {
    // The unsafe form: the path as a plain argument.
    const std::string naive = platform::build_command_line({"code", "C:\\Users\\R&D\\bar.css"});
    EXPECT_TRUE(cmd_reads(naive, {}).operator_seen);
    EXPECT_EQ(cmd_reads("\"%USERNAME%\"", {{"USERNAME", "a&b"}}).command, "\"a&b\"");
}

#ifndef _WIN32

namespace standin = platform::standin;

std::vector<std::vector<std::string>> shell_execute_calls() {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : standin::recorded_calls())
        if (c.name == "ShellExecuteW") out.push_back(c.args);
    return out;
}

TEST_F(CodeCmd, OpenStartsTheCodeEditorThroughCmdWithAnEscapedPath) {
    // A user name holding every character cmd.exe acts on, spaces and a quote.
    appdata_.set(base::path_to_utf8(root() / "Ann \"R&D\" ^100% !x! (a|b)"));
    state::detail::reset_for_tests();
    write_text(bin_ / "code.cmd", "@echo off");
    path_.set(base::path_to_utf8(bin_));
    standin::clear_recorded_calls();

    auto r = state::bar_css_open();
    // The stand-in's path may hold a quote, which no Windows path can: refused, nothing started.
    ASSERT_FALSE(r);
    EXPECT_TRUE(shell_execute_calls().empty());
    EXPECT_TRUE(read_text(state::bar_css_path()) == state::bar_css_template());  // but the file was made

    appdata_.set(base::path_to_utf8(root() / "Ann R&D ^100% !x! (a|b)"));
    state::detail::reset_for_tests();
    ASSERT_TRUE(state::bar_css_open());
    auto calls = shell_execute_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][0], "open");
    EXPECT_EQ(calls[0][1], "cmd.exe");
    EXPECT_EQ(calls[0][4], "0");  // SW_HIDE: no console window
    const std::string path = base::path_to_utf8(state::bar_css_path());
    EXPECT_THAT(path, HasSubstr("R&D ^100% !x! (a|b)"));
    EXPECT_EQ(calls[0][2], *state::code_editor_parameters(path));
    const auto read = cmd_reads(calls[0][2].substr(3), {});
    EXPECT_FALSE(read.operator_seen);
    EXPECT_EQ(platform::split_command_line(read.command).at(1), path);
    EXPECT_TRUE(read_text(state::bar_css_path()) == state::bar_css_template());
}

TEST_F(CodeCmd, WithoutTheCodeEditorNotepadOpensThePath) {
    appdata_.set(base::path_to_utf8(root() / "Ann Lee"));
    state::detail::reset_for_tests();
    path_.set(base::path_to_utf8(bin_));  // no code.cmd there
    standin::clear_recorded_calls();
    ASSERT_TRUE(state::bar_css_open());
    auto calls = shell_execute_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][1], "notepad.exe");
    EXPECT_EQ(calls[0][4], "1");  // SW_SHOWNORMAL
    const auto args = platform::split_command_line("notepad.exe " + calls[0][2]);
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[1], base::path_to_utf8(state::bar_css_path()));
    EXPECT_THAT(args[1], HasSubstr("Ann Lee"));
}

TEST_F(CodeCmd, OpenReportsAFileThatCannotBeMade) {
    fs::create_directories(kelvane() / "bar.tmp" / "blocked");
    standin::clear_recorded_calls();
    auto r = state::bar_css_open();
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_TRUE(shell_execute_calls().empty());
}

#endif

}  // namespace
}  // namespace kelvane::test
