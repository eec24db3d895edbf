#include "setup/self_delete.hpp"

#include "base/text.hpp"
#include "base/windows_path.hpp"
#include "platform/process.hpp"
#include "setup/setup_common.hpp"
#include "setup/uninstall_flow.hpp"

namespace kelvane::setup {

namespace pf = kelvane::platform;

std::string self_delete_command(std::string_view program, std::string_view webview_dir) {
    // Four pings of the loopback address are about three seconds: time for this process to end.
    return "/C ping -n 4 127.0.0.1 >nul & del /f /q \"" + std::string(program) + "\" & rmdir /s /q \"" +
           std::string(webview_dir) + "\"";
}

bool deletes_itself(bool dry_mode, const std::vector<std::string>& args,
                    const std::optional<std::string>& program_path) {
    if (dry_mode || !dir_argument(args) || !program_path) return false;
    return base::path_file_name(*program_path).starts_with("KelvaneUninstall-");
}

void delete_self_now(const std::filesystem::path& webview_dir, const std::vector<std::string>& args) {
    if (dry()) return;
    auto own = pf::own_executable_path();
    if (!deletes_itself(false, args, own ? std::optional<std::string>(*own) : std::nullopt)) return;
    pf::StartProcess cmd;
    cmd.argv = {"cmd"};
    cmd.no_window = true;
    cmd.raw_arguments = self_delete_command(*own, base::path_to_utf8(webview_dir));
    (void)pf::start_process(cmd);  // nothing to tell anyone if it fails
}

shell::RunEventHandler delete_self_on_exit(std::filesystem::path webview_dir, std::vector<std::string> args) {
    return [webview_dir = std::move(webview_dir), args = std::move(args)](const shell::ShellHandle&,
                                                                          const shell::RunEvent& event) {
        if (event.kind == shell::RunEventKind::Exit) delete_self_now(webview_dir, args);
    };
}

}  // namespace kelvane::setup
