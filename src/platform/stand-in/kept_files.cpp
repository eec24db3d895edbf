// Kept-open /proc and /sys files of the stand-in's machine readings.
#include "platform/stand-in/kept_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace kelvane::platform::standin {

// Keeps file descriptors open across readings and turns the text behind them into interface rows.
// KeptFile::read opens its path when it holds no descriptor, and line() and number() parse what it
// returns. NetInterfaceFolder::rows() lists the folder, carries known entries over with their open
// files, and then asks each entry for its row. The folder's mutex guards the list and, through it,
// the interface files; a KeptFile has no lock of its own, so other users must serialise their
// calls.
KeptFile::~KeptFile() { close(); }

KeptFile::KeptFile(KeptFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }

KeptFile& KeptFile::operator=(KeptFile&& other) noexcept {
    // Without this test a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void KeptFile::close() {
    if (fd_ >= 0) ::close(fd_);
    // The -1 makes a second close() harmless, such as the destructor's, and tells read() to open
    // the path again.
    fd_ = -1;
}

// A kept descriptor that fails gets a second pass with a fresh one; a descriptor opened in this
// call gets none. cap must be at least 1, since one byte goes to the NUL.
bool KeptFile::read(char* buf, std::size_t cap, std::size_t& len) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool fresh = fd_ < 0;
        if (fresh) fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return false;
        const ssize_t n = ::pread(fd_, buf, cap - 1, 0);
        if (n >= 0) {
            len = static_cast<std::size_t>(n);
            buf[len] = '\0';
            return true;
        }
        // Some attributes have no value at times (the carrier of an interface that is down
        // answers EINVAL): the file is fine, the reading is not.
        if (errno != ENODEV && errno != ENOENT && errno != ENXIO && errno != EIO && errno != EBADF) return false;
        close();
        if (fresh) return false;
    }
    return false;
}

std::optional<std::string> KeptFile::line() {
    char buf[256];
    std::size_t len = 0;
    if (!read(buf, sizeof buf, len)) return std::nullopt;
    std::string s(buf, len);
    if (auto nl = s.find('\n'); nl != std::string::npos) s.resize(nl);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::optional<std::int64_t> KeptFile::number() {
    char buf[64];
    std::size_t len = 0;
    if (!read(buf, sizeof buf, len)) return std::nullopt;
    std::int64_t v = 0;
    // Parsing stops at the first character that is no digit, so "1500" with its newline gives 1500
    // and "-1" gives -1; an empty file gives nullopt.
    auto [p, ec] = std::from_chars(buf, buf + len, v);
    if (ec != std::errc{}) return std::nullopt;
    return v;
}

// ---- network interfaces ----

namespace {

std::optional<std::int64_t> number_once(const std::string& path) { return KeptFile(path).number(); }

}  // namespace

// dir must end in a slash, as file names are appended directly. The KeptFile members only store
// their paths here and open at the first row().
NetInterfaceFolder::Interface::Interface(std::string n, ino_t ino, const std::string& dir)
    : name(std::move(n)),
      inode(ino),
      rx(dir + "statistics/rx_bytes"),
      tx(dir + "statistics/tx_bytes"),
      carrier(dir + "carrier"),
      speed(dir + "speed"),
      operstate(dir + "operstate") {
    luid = static_cast<std::uint64_t>(number_once(dir + "ifindex").value_or(0));
    loopback = number_once(dir + "type").value_or(0) == 772;  // ARPHRD_LOOPBACK
    address_length = loopback ? 0 : static_cast<ULONG>(number_once(dir + "addr_len").value_or(0));
}

MIB_IF_ROW2 NetInterfaceFolder::Interface::row() {
    MIB_IF_ROW2 r;
    r.InterfaceLuid = luid;
    r.Alias = name;
    r.InOctets = static_cast<std::uint64_t>(rx.number().value_or(0));
    r.OutOctets = static_cast<std::uint64_t>(tx.number().value_or(0));
    const auto c = carrier.number();
    r.MediaConnectState = !c        ? MediaConnectStateUnknown
                          : *c == 1 ? MediaConnectStateConnected
                                    : MediaConnectStateDisconnected;
    const auto mbits = speed.number();  // Mbit/s; -1 or unreadable when unknown
    // A speed of 1000 becomes 1,000,000,000 bit/s. With no usable speed, a carrier of 1 gives all
    // ones and anything else gives 0.
    std::uint64_t bps = 0;
    if (mbits && *mbits > 0)
        bps = static_cast<std::uint64_t>(*mbits) * 1000000ull;
    else if (c && *c == 1)
        bps = ~0ull;
    r.TransmitLinkSpeed = r.ReceiveLinkSpeed = bps;
    r.PhysicalAddressLength = address_length;
    const auto oper = operstate.line();
    r.OperStatus = oper && (*oper == "up" || (*oper == "unknown" && c && *c == 1)) ? IfOperStatusUp : IfOperStatusDown;
    return r;
}

NetInterfaceFolder::~NetInterfaceFolder() {
    if (dir_) ::closedir(dir_);
}

std::vector<MIB_IF_ROW2> NetInterfaceFolder::rows() {
    std::lock_guard lock(mutex_);
    if (dir_)
        ::rewinddir(dir_);
    else
        dir_ = ::opendir(root_.c_str());
    // next is built in listing order and takes matched entries out of list_ by move, so their
    // descriptors survive the swap; if the folder cannot be opened it stays empty, which drops
    // every entry.
    std::vector<Interface> next;
    if (dir_) {
        while (dirent* e = ::readdir(dir_)) {
            if (e->d_name[0] == '.') continue;
            const std::string name = e->d_name;
            auto it = std::find_if(list_.begin(), list_.end(),
                                   [&](const Interface& i) { return i.name == name && i.inode == e->d_ino; });
            if (it != list_.end())
                next.push_back(std::move(*it));
            else
                next.emplace_back(name, e->d_ino, root_ + "/" + name + "/");
        }
    }
    // Interfaces no longer listed close their files here.
    list_ = std::move(next);
    std::vector<MIB_IF_ROW2> out;
    out.reserve(list_.size());
    for (auto& i : list_) out.push_back(i.row());
    return out;
}

std::size_t NetInterfaceFolder::open_files() {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& i : list_)
        for (const KeptFile* f : {&i.rx, &i.tx, &i.carrier, &i.speed, &i.operstate}) n += f->is_open() ? 1 : 0;
    return n;
}

NetInterfaceFolder& sys_net_interfaces() {
    static NetInterfaceFolder folder("/sys/class/net");
    return folder;
}

}  // namespace kelvane::platform::standin
