#include <filesystem>
#include <system_error>

#include "base/files.hpp"
#include "base/text.hpp"
#include "shell/host/browser/browser_host.hpp"

namespace kelvane::shell::host {

std::expected<void, std::string> BrowserHost::write_screen_address(const std::string& file) const {
    namespace fs = std::filesystem;
    const fs::path target = base::path_from_utf8(file);
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    // Only the user may read it: the address carries the run key. It is never flushed to
    // the disk: it names a port of this run only, and its readers wait for it at start-up.
    fs::path tmp = target;
    tmp += ".tmp";
    auto written =
        base::write_file_atomic(target, screen_url() + "\n", {.tmp_path = tmp, .owner_only = true, .sync = false});
    if (!written) {
        fs::remove(tmp, ec);
        return std::unexpected("[host] cannot write " + file);
    }
    return {};
}

}  // namespace kelvane::shell::host
