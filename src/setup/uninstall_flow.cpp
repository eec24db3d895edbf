/*
 * Finds the folder that holds the installation and removes it in three stages, announcing each one
 * through the hooks. run_uninstall and resolve_install_dir gather the real hooks, arguments,
 * registry value and folders, then hand them to run_uninstall_with and resolve_install_dir_from,
 * which make the decisions. The stages must keep their order: the main program has to end before
 * its files can go, and uninstall.exe has to run before the clean stage deletes it. An error in
 * the restore stage ends the flow, while failed deletions in the clean stage are passed over. In
 * dry mode the stages only sleep.
 */
#include "setup/uninstall_flow.hpp"

#include <cstdint>
#include <system_error>

#include "base/diag.hpp"
#include "base/text.hpp"
#include "platform/process.hpp"
#include "setup/setup_common.hpp"

namespace kelvane::setup {

namespace fs = std::filesystem;
namespace pf = kelvane::platform;
using namespace std::chrono_literals;

namespace {

// The error_code overload keeps a failing query from throwing; such a failure reads as a missing
// file.
bool file_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// An empty parent path counts as nothing, because "uninstall.exe" joined to it would be looked up
// in the working folder.
std::optional<fs::path> own_folder() {
    auto own = pf::own_executable_path();
    if (!own) return std::nullopt;
    fs::path folder = base::path_from_utf8(*own).parent_path();
    if (folder.empty()) return std::nullopt;
    return folder;
}

}  // namespace

std::optional<std::string> dir_argument(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] != "--dir") continue;
        // The value is taken unseen, so the arguments {"p", "--dir", "--dir"} give "--dir".
        if (i + 1 < args.size()) return args[i + 1];
        return std::nullopt;
    }
    return std::nullopt;
}

std::string resolve_install_dir_from(const InstallDirInputs& in) {
    // Dry mode takes a named or registered folder even without uninstall.exe in it.
    auto accepted = [&](const fs::path& dir) { return in.has_uninstaller(dir) || in.dry; };
    if (auto dir = dir_argument(in.args)) {
        if (accepted(base::path_from_utf8(*dir))) return *dir;
        // A folder named by the caller that is not an install folder: the registry is not
        // asked in its place.
    } else if (auto location = in.install_location ? in.install_location() : std::nullopt) {
        if (accepted(base::path_from_utf8(*location))) return *location;
    }
    // Dry mode does not relax this step: the program's own folder needs a real uninstall.exe. The
    // default folder after it is returned unchecked.
    if (in.own_folder && in.has_uninstaller(*in.own_folder)) return base::path_to_utf8(*in.own_folder);
    return base::path_to_utf8(in.default_dir);
}

std::string resolve_install_dir() {
    InstallDirInputs in;
    in.args = launch_args();
    in.install_location = [] { return read_uninstall_value("InstallLocation"); };
    in.own_folder = own_folder();
    in.default_dir = app_data_base(AppDataKind::Local) / "Kelvane";
    in.dry = dry();
    in.has_uninstaller = [](const fs::path& dir) { return file_exists(dir / "uninstall.exe"); };
    return resolve_install_dir_from(in);
}

std::string uninstaller_arguments(std::string_view install_dir) { return "/S _?=" + std::string(install_dir); }

std::vector<CleanTarget> clean_targets(const fs::path& install_dir, bool wipe, const fs::path& roaming,
                                       const fs::path& local) {
    std::vector<CleanTarget> out;
    // Not recursive, so a file the packaged uninstaller left behind stays and keeps the folder
    // with it.
    out.push_back({install_dir, false});
    auto under = [&](const fs::path& base, const char* name) {
        if (!base.empty() && base.is_absolute()) out.push_back({base / name, true});
    };
    under(local, "app.kelvane");
    if (wipe) {
        under(roaming, "Kelvane");
        under(roaming, "app.kelvane");
    }
    return out;
}

std::expected<void, std::string> run_uninstall_with(const FlowHooks& hooks, bool wipe, const std::string& install_dir) {
    const fs::path dir = base::path_from_utf8(install_dir);
    const fs::path main_exe = dir / "Kelvane.exe";
    const fs::path uninstaller = dir / "uninstall.exe";

    hooks.emit(kStageClose);
    if (dry()) {
        hooks.sleep(700ms);
    } else if (file_exists(main_exe)) {
        pf::StartProcess quit;
        quit.argv = {base::path_to_utf8(main_exe)};
        quit.raw_arguments = "--quit";
        // A --quit copy that cannot be started is no error here; a main program still on disk
        // after the uninstaller ran is reported further down.
        if (auto pid = pf::start_process(quit)) pf::wait_for_process(*pid, -1);
        // The running copy ends a moment after the --quit copy has handed over.
        hooks.sleep(1500ms);
    }

    hooks.emit(kStageRestore);
    if (dry()) {
        hooks.sleep(1600ms);
    } else {
        if (!file_exists(uninstaller)) return std::unexpected("Не найден " + base::path_to_utf8(uninstaller) + ".");
        pf::StartProcess run;
        run.argv = {base::path_to_utf8(uninstaller)};
        run.raw_arguments = uninstaller_arguments(install_dir);
        auto pid = pf::start_process(run);
        if (!pid) return std::unexpected("Не удалось запустить удаление: " + pid.error());
        // A missing exit code becomes 0xFFFFFFFF, which is -1 as a signed number, so it takes the
        // failure path below.
        const std::int32_t code =
            static_cast<std::int32_t>(pf::wait_for_process(*pid, -1).exit_code.value_or(0xFFFFFFFFu));
        if (code != 0) return std::unexpected("Удаление прервалось (код " + std::to_string(code) + ").");
        // A zero exit code alone is not enough. Returning here also keeps the clean stage, and
        // with it the wipe of settings, from running beside a program that is still installed.
        if (file_exists(main_exe))
            return std::unexpected(std::string("Kelvane.exe не удалился: возможно, он ещё запущен."));
    }

    hooks.emit(kStageClean);
    if (dry()) {
        hooks.sleep(500ms);
        return {};
    }
    std::error_code ec;
    // Both files go before the targets below, because the install folder is removed only once it
    // is empty. Nothing reads ec: each deletion is tried whatever became of the one before.
    fs::remove(uninstaller, ec);
    fs::remove(dir / "KelvaneUninstall.exe", ec);
    const fs::path roaming = app_data_base(AppDataKind::Roaming);
    const fs::path local = app_data_base(AppDataKind::Local);
    if (roaming.empty() || !roaming.is_absolute())
        base::diag("setup", "no absolute roaming application-data folder: its folders are not removed");
    if (local.empty() || !local.is_absolute())
        base::diag("setup", "no absolute local application-data folder: its folders are not removed");
    for (const CleanTarget& t : clean_targets(dir, wipe, roaming, local)) {
        if (!t.recursive) {
            fs::remove(t.path, ec);  // only an empty folder goes
            continue;
        }
        fs::remove_all(t.path, ec);
    }
    return {};
}

std::expected<void, std::string> run_uninstall(const shell::ShellHandle& app, bool wipe) {
    return run_uninstall_with(real_flow_hooks(app), wipe, resolve_install_dir());
}

}  // namespace kelvane::setup
