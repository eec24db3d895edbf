#pragma once
// The shell's updater: reads an update manifest, compares versions, downloads the installer
// with progress, checks its minisign signature and starts it.
//
// Manifest (JSON): { "version": semver, "notes": text, "pub_date": RFC 3339,
//   "platforms": { "windows-x86_64": { "url": https URL, "signature": base64 of the
//   .minisig file } } }. Every build reads the 64-bit Windows entry: that is what it installs.
//
// The public key is base64 of a minisign public-key file (comment line, key line). On the
// stand-in a key file of the machine (platform/updater_key.hpp) takes its place.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::shell {

inline constexpr std::string_view kUpdaterTarget = "windows-x86_64";
// An installer larger than this is refused: the whole of it is held in memory.
inline constexpr std::size_t kMaxInstallerBytes = 256u * 1024 * 1024;

// ---- URLs ----
struct ParsedUrl {
    std::string scheme;  // lower case
    std::string host;
    std::optional<std::uint16_t> port;
};
// An absolute URL, read as browsers read one; the error is the parser's message
// ("relative URL without a base", "empty host", "invalid port number", ...).
std::expected<ParsedUrl, std::string> parse_url(std::string_view text);

// ---- versions ----
struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // dot-separated pre-release identifiers
};
// "1.2.3", "1.2.3-rc.1", "1.2.3+build" (a leading "v" is allowed); nothing when invalid.
std::optional<SemVer> parse_semver(std::string_view text);
// Semantic-version precedence: negative, zero or positive.
int compare_semver(const SemVer& a, const SemVer& b);

// ---- settings and records ----
struct UpdaterSettings {
    std::string pubkey;                     // base64 of a minisign public-key file
    std::string install_mode = "passive";   // "passive", "basicUi" or "quiet"
    std::string current_version;            // the running program's version
    std::vector<std::string> program_args;  // the running program's arguments, path first
    std::string product_name = "Kelvane";   // names the temporary folder and the installer
};

// What a check found: everything the later download and install need.
struct UpdateRecord {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;  // the manifest's text, checked to be RFC 3339
    std::string download_url;
    std::string signature;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds timeout{20000};
    std::function<void()> before_exit;
    UpdaterSettings settings;
};

// "2025-03-01T01:30:00+03:00" -> "2025-03-01": the date in the text's own offset; nothing
// when the text is not an RFC 3339 date and time.
std::optional<std::string> rfc3339_date(std::string_view text);

class Updater {
public:
    explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

    // The one endpoint; only https is accepted ("The configured updater endpoint must use a
    // secure protocol like `https`.").
    std::expected<void, std::string> set_endpoint(std::string url);
    void set_before_exit(std::function<void()> hook) { before_exit_ = std::move(hook); }
    void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

    // Fetches the manifest and applies the version rule: an update only when the manifest's
    // version is greater than the running one. Errors are the updater's or the client's text.
    std::expected<std::optional<UpdateRecord>, std::string> check() const;

private:
    UpdaterSettings settings_;
    std::string endpoint_;
    std::function<void()> before_exit_;
    std::chrono::milliseconds timeout_{20000};
};

// Progress of a download: bytes so far, and the Content-Length when the answer has one.
using DownloadProgress = std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)>;

// The installer, whole, in memory. Errors: "Download request failed with status: 404 Not
// Found", the client's text for a broken or late transfer.
std::expected<std::string, std::string> download_update(const UpdateRecord& update, const DownloadProgress& progress);

// Content-Length as the updater reads it: digits, an optional leading plus sign.
std::optional<std::uint64_t> parse_content_length(std::string_view text);
// "404 Not Found"; "<unknown status code>" in place of the phrase for codes without one.
std::string status_text(long status);

// Checks a minisign signature (base64 of the .minisig file) of `data` against the public
// key (base64 of the .pub file). Both the prehashed ("ED") and the legacy ("Ed") form.
std::expected<void, std::string> verify_signature(std::string_view data, std::string_view signature_base64,
                                                  std::string_view pubkey_base64);

enum class PackageKind { Exe, Msi };
struct Package {
    PackageKind kind;
    std::string bytes;  // the installer itself (unpacked from a zip archive)
};
// MZ: an executable; D0 CF 11 E0 A1 B1 1A E1: a Windows Installer package; PK: a zip archive
// holding one of the two. Anything else is refused.
std::expected<Package, std::string> sniff_package(std::string bytes);

// The arguments the installer gets: "/P /UPDATE /R /ARGS" and the program's own arguments
// (after its path), each in double quotes, for an executable ("/UPDATE" without /P in quiet
// mode, "/S" quiet); the msiexec line for a Windows Installer package.
std::string installer_arguments(PackageKind kind, const UpdaterSettings& settings, std::string_view package_path);

// The text for a ShellExecuteW result of 32 or less.
std::string shell_execute_error(std::intptr_t code);

struct InstallHooks {
    // Ends the process once the installer has started (the default: exit code 0 at once).
    std::function<void(int)> exit_process;
};

// Sniffs the package, writes it into a new temporary folder, runs the before-exit hook and
// starts the installer; then ends the process. Returns only on failure: the installer and
// its folder are removed again, and whether the hook had run is told through `hook_ran`.
std::expected<void, std::string> install_update(const UpdateRecord& update, std::string bytes, bool& hook_ran,
                                                const InstallHooks& hooks = {});

}  // namespace kelvane::shell
