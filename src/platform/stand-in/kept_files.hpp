#pragma once
// Files of /proc and /sys that the machine readings read every second. They stay open and
// each reading is one pread from offset 0, where the kernel makes their text anew; opening
// and closing them on every reading cost more than reading them.
#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.hpp"

namespace kelvane::platform::standin {

// One file, opened at its first reading. A reading that fails because the file's object went
// away (a device unplugged, perhaps back under the same name) opens the path again once.
class KeptFile {
public:
    explicit KeptFile(std::string path) : path_(std::move(path)) {}
    ~KeptFile();
    KeptFile(KeptFile&& other) noexcept;
    KeptFile& operator=(KeptFile&& other) noexcept;
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;

    // The text from the start, at most cap - 1 bytes, NUL-terminated; false when unreadable.
    bool read(char* buf, std::size_t cap, std::size_t& len);
    // The first line without its trailing newline and spaces.
    std::optional<std::string> line();
    // The line as a decimal number.
    std::optional<std::int64_t> number();
    bool is_open() const { return fd_ >= 0; }

private:
    void close();
    std::string path_;
    int fd_ = -1;
};

// The network interfaces of a folder laid out as /sys/class/net: one subfolder per
// interface. The folder is kept open and listed again at every reading, so interfaces that
// appear or go away are seen at once; an interface's files stay open while its entry (name
// and inode) is listed, and one made anew under an old name gets new ones.
class NetInterfaceFolder {
public:
    explicit NetInterfaceFolder(std::string root) : root_(std::move(root)) {}
    ~NetInterfaceFolder();
    NetInterfaceFolder(const NetInterfaceFolder&) = delete;
    NetInterfaceFolder& operator=(const NetInterfaceFolder&) = delete;

    // Every listed interface's row, in listing order; empty when the folder cannot be read.
    std::vector<MIB_IF_ROW2> rows();
    // How many files are open now (tests).
    std::size_t open_files();

private:
    struct Interface {
        std::string name;
        ino_t inode = 0;
        // What cannot change while the interface exists, read when it is first listed.
        std::uint64_t luid = 0;
        bool loopback = false;
        ULONG address_length = 0;
        KeptFile rx, tx, carrier, speed, operstate;
        Interface(std::string n, ino_t ino, const std::string& dir);
        MIB_IF_ROW2 row();
    };
    std::mutex mutex_;
    std::string root_;
    DIR* dir_ = nullptr;
    std::vector<Interface> list_;
};

// The machine's /sys/class/net, shared by every caller.
NetInterfaceFolder& sys_net_interfaces();

}  // namespace kelvane::platform::standin
