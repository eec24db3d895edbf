#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "shell/host/browser/browser_host.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kelvane::shell::host {

std::expected<void, std::string> BrowserHost::write_screen_address(const std::string& file) const {
    namespace fs = std::filesystem;
    const fs::path target(file);
    const fs::path tmp = fs::path(file + ".tmp");
    const std::string text = screen_url() + "\n";
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
#ifndef _WIN32
    // Only the user may read it: the address carries the run key.
    ::unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, 0600);
    if (fd < 0) return std::unexpected("[host] cannot write " + tmp.string());
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(tmp.c_str());
        return std::unexpected("[host] cannot write " + tmp.string());
    }
#else
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return std::unexpected("[host] cannot write " + tmp.string());
    }
#endif
    fs::rename(tmp, target, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return std::unexpected("[host] cannot write " + target.string());
    }
    return {};
}

}  // namespace kelvane::shell::host
