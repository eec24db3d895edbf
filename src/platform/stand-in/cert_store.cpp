// The stand-in's certificate store: PEM files under <stand-in root>/certs/.
#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/files.hpp"
#include "platform/detail/cert_store.hpp"
#include "platform/stand-in/control.hpp"

namespace kelvane::platform::detail {

namespace fs = std::filesystem;

namespace {

// The certificate blocks of one PEM text, markers included, each ending in a line feed.
void append_certificates(std::string& out, std::string_view pem) {
    static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    for (std::size_t at = pem.find(kBegin); at != std::string_view::npos; at = pem.find(kBegin, at)) {
        const std::size_t end = pem.find(kEnd, at + kBegin.size());
        if (end == std::string_view::npos) return;
        out.append(pem.substr(at, end + kEnd.size() - at));
        out += '\n';
        at = end + kEnd.size();
    }
}

}  // namespace

std::string extra_trusted_certificates() {
    const fs::path dir = fs::path(standin::sim_root()) / "certs";
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->path().extension() == ".pem" && it->is_regular_file(type_ec)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    std::string out;
    for (const fs::path& f : files)
        if (auto text = base::read_file(f)) append_certificates(out, *text);
    return out;
}

}  // namespace kelvane::platform::detail
