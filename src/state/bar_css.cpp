#include "state/bar_css.hpp"

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/diag.hpp"
#include "base/env.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "platform/process.hpp"
#include "platform/shell_execute.hpp"
#include "platform/types.hpp"
#include "shell/spawn.hpp"
#include "state/hub.hpp"
#include "state/settings_file.hpp"

namespace kelvane::state {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemplate =
    R"(/* ==========================================================================
   Kelvane — свой CSS для бара
   Файл: %APPDATA%\Kelvane\bar.css. Сохраните — бар обновится сам.
   Он подключается последним, поверх темы из «Настройки → Бар → Вид»:
   любой ваш селектор побеждает встроенные правила.

   ПЕРЕМЕННЫЕ (задайте на .bar)
     --bar-bg            фон островов / полосы / чипов
     --bar-fg            цвет текста (от него же --text-dim и --text-mute)
     --bar-border-color  цвет рамки        --bar-border-w   толщина рамки
     --bar-radius        скругление, px (по нему же вырезается окно бара)
     --bar-font-size     размер текста     --bar-weight     жирность
     --bar-icon          цвет значков      --bar-hover      подложка «Минимала»
     --item-pad          отступ внутри элемента
     --item-gap          зазор между элементами
     --island-pad        отступ внутри острова
     --font-ui, --font-display, --font-icon   шрифты

   КЛАССЫ
     .bar                весь бар; плюс стиль: .s-islands .s-solid .s-minimal .s-chips
     .slot.left / .center / .right   зоны
     .island             группа элементов зоны
     .item               любой элемент; плюс свой класс:
       .home .active-window .media .clock .stat (цифры) .volume .traffic
     .item .icon         значок (Nerd Font)
     .item .label        подпись
     .item.clickable     элемент, на который можно нажать

   ОГРАНИЧЕНИЯ
     · Окно бара вырезано по форме островов/чипов: тени, свечение и всё, что
       выходит за их края, обрезается. Размытия фона нет — только прозрачность.
     · Высоту и отступы окна меняйте в «Вид» (это размер самого окна Windows).
     · url() и @import загружают файлы из сети при каждом запуске бара.
     · Всплывающие панели (громкость, календарь…) этот файл не меняет.
   ========================================================================== */

/* Пример 1. Часы цветом акцента и чуть крупнее:
.item.clock {
  color: var(--accent);
  font-size: 16px;
}
*/

/* Пример 2. Градиентный фон островов и мягкая рамка:
.bar {
  --bar-bg: linear-gradient(135deg, #1e1b4b, #312e81);
  --bar-border-color: rgba(165, 180, 252, 0.25);
}
*/
)";

// Attributes that can be read count as an existing file, whatever the reason they cannot.
bool file_exists(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::status(p, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

std::optional<std::int64_t> modification_time(const fs::path& p) {
    std::error_code ec;
    const auto t = fs::last_write_time(p, ec);
    if (ec) return std::nullopt;
    return static_cast<std::int64_t>(t.time_since_epoch().count());
}

// The whole file as UTF-8 text; the empty text when it cannot be read as such.
std::string read_text_or_empty(const fs::path& p) {
    auto bytes = base::read_file(p);
    if (!bytes || !base::is_valid_utf8(*bytes)) return {};
    return std::move(*bytes);
}

std::expected<void, std::string> write_atomic(std::string_view text) {
    const fs::path path = bar_css_path();
    return base::write_file_atomic(path, text);
}

// ShellExecuteW's answer as the system words it.
std::string shell_execute_error(std::intptr_t code) {
    switch (code) {
    case 0: return "The operating system is out of memory or resources.";
    case 2: return "The system cannot find the file specified.";
    case 3: return "The system cannot find the path specified.";
    case 5: return "Access is denied.";
    case 8: return "Not enough memory resources are available to process this command.";
    case 11: return "An attempt was made to load a program with an incorrect format.";
    case 26: return "A sharing violation occurred.";
    case 27: return "The file name association is incomplete or invalid.";
    case 28:
    case 29:
    case 30: return "The DDE transaction could not be completed.";
    case 31: return "There is no application associated with the given file name extension.";
    case 32: return "The specified DLL was not found.";
    default: return "ShellExecuteW failed with code " + std::to_string(code);
    }
}

std::expected<void, std::string> shell_start(std::string_view program, std::string_view parameters, int show) {
    const std::intptr_t r = platform::ShellExecuteW(platform::HWND{}, "open", program, parameters, "", show);
    if (r <= 32) return std::unexpected(shell_execute_error(r));
    return {};
}

}  // namespace

fs::path bar_css_path() { return data_dir() / "bar.css"; }

std::string_view bar_css_template() { return kTemplate; }

void start_bar_css(const shell::ShellHandle& app) {
    if (auto made = ensure_bar_css(); !made) base::diag("bar-css", made.error());
    shell::spawn_detached("bar_css_watcher", [app] { bar_css_watcher(app); });
}

std::expected<void, std::string> ensure_bar_css() {
    if (file_exists(bar_css_path())) return {};
    return write_atomic(kTemplate);
}

std::expected<void, std::string> write_bar_css(const shell::ShellHandle& app, std::string_view text) {
    if (auto written = write_atomic(text); !written) return written;
    hub_publish(app, "bar-css", base::Json(std::string(text)));
    return {};
}

std::string bar_css_get() {
    const fs::path path = bar_css_path();
    if (!file_exists(path)) return std::string(kTemplate);
    return read_text_or_empty(path);
}

std::expected<std::string, std::string> bar_css_reset(const shell::ShellHandle& app) {
    if (auto written = write_bar_css(app, kTemplate); !written) return std::unexpected(written.error());
    return std::string(kTemplate);
}

std::optional<std::string> find_code_cmd() {
    auto path = base::env_get("PATH");
    if (!path) return std::nullopt;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(path->find(';', start), path->size());
        const std::string_view piece = std::string_view(*path).substr(start, end - start);
        // An empty or relative piece names the current folder, which is not a place to
        // run a program from.
        const fs::path dir = base::path_from_utf8(piece);
        if (!piece.empty() && dir.is_absolute()) {
            const fs::path candidate = dir / "code.cmd";
            std::error_code ec;
            const auto st = fs::symlink_status(candidate, ec);
            if (!ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::directory &&
                st.type() != fs::file_type::symlink)
                return base::path_to_utf8(candidate);
        }
        if (end == path->size()) return std::nullopt;
        start = end + 1;
    }
}

std::optional<std::string> cmd_quote_argument(std::string_view arg) {
    // Quoted by the rules a program's command-line reader (CommandLineToArgvW) undoes;
    // always quoted, so that the batch file behind `code` passes it on in one piece.
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
        if (c == '\\') {
            ++backslashes;
        } else {
            backslashes = 0;
        }
        quoted += c;
    }
    // Backslashes before the closing quote would escape it.
    quoted.append(backslashes, '\\');
    quoted += '"';
    // Then for cmd.exe: with every quote escaped it never enters its quoted mode, so every
    // caret below is read, and none of & | < > ( ) ^ % ! separates, redirects or expands.
    std::string out;
    out.reserve(quoted.size() * 2);
    for (const char c : quoted) {
        switch (c) {
        case '(':
        case ')':
        case '%':
        case '!':
        case '^':
        case '"':
        case '<':
        case '>':
        case '&':
        case '|': out += '^'; break;
        default: break;
        }
        out += c;
    }
    return out;
}

std::optional<std::string> code_editor_parameters(std::string_view path) {
    auto arg = cmd_quote_argument(path);
    if (!arg) return std::nullopt;
    return "/c code " + *arg;
}

std::expected<void, std::string> bar_css_open() {
    if (auto made = ensure_bar_css(); !made) return made;
    const std::string path = base::path_to_utf8(bar_css_path());
    if (find_code_cmd()) {
        auto params = code_editor_parameters(path);
        // A double quote or a control character cannot be in a Windows path.
        if (!params)
            return std::unexpected(std::string("The filename, directory name, or volume label syntax is incorrect."));
        // The parameters reach cmd.exe exactly as built; its console stays hidden.
        return shell_start("cmd.exe", *params, platform::SW_HIDE);
    }
    return shell_start("notepad.exe", platform::build_command_line({path}), platform::SW_SHOWNORMAL);
}

bool bar_css_watch_step(BarCssWatch& watch, std::optional<std::int64_t> mtime) {
    const bool first = std::exchange(watch.first, false);
    if (!mtime) {
        const bool was = std::exchange(watch.existed, false);
        return first || was;
    }
    if (!first && watch.existed && watch.last_seen == mtime) return false;
    watch.existed = true;
    watch.last_seen = mtime;
    return true;
}

void bar_css_watch_pass(const shell::ShellHandle& app, BarCssWatch& watch) {
    if (!watch.path) watch.path = bar_css_path();
    const fs::path& path = *watch.path;
    if (!bar_css_watch_step(watch, modification_time(path))) return;
    hub_publish(app, "bar-css", base::Json(read_text_or_empty(path)));
}

void bar_css_watcher(shell::ShellHandle app) {
    BarCssWatch watch;
    for (;;) {
        bar_css_watch_pass(app, watch);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

}  // namespace kelvane::state
