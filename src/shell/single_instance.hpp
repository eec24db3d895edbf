#pragma once
// One running copy per identifier. A later copy hands its argument list and working
// folder to the running one and ends. The mechanism is per OS (shell/host):
// a lock file and a Unix-domain socket on the stand-in, a named mutex and a named pipe
// on Windows. Both ends accept only peers of the same user.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::shell {

struct SecondLaunch {
    std::vector<std::string> args;  // the program path first
    std::string cwd;
};

// Held by the running copy for as long as the rule applies; stops listening when destroyed.
class InstanceGuard {
public:
    virtual ~InstanceGuard() = default;
};

enum class ClaimOutcome {
    Primary,         // no other copy runs; `guard` holds the rule
    HandedOver,      // another copy runs and took this launch's arguments
    HandOverFailed,  // another copy runs but could not be reached; `error` says why
};

struct ClaimResult {
    ClaimOutcome outcome = ClaimOutcome::Primary;
    std::unique_ptr<InstanceGuard> guard;
    std::string error;
};

struct SingleInstanceOptions {
    std::string identifier;
    // How long a later copy tries to reach the running one.
    std::chrono::milliseconds reach_timeout{1000};
};

// Called on a listener thread of the running copy for every later launch.
using SecondLaunchCallback = std::function<void(SecondLaunch)>;

// Claims the rule for this process, or hands `self` over to the copy that holds it.
// A failure to set the rule up at all (no folder for the socket, say) is returned as
// Primary without a guard and with `error` set: the program then runs unguarded.
ClaimResult claim_single_instance(const SingleInstanceOptions& options, const SecondLaunch& self,
                                  SecondLaunchCallback on_second_launch);

// The names the rule uses for `identifier`: on the stand-in the lock file and the socket
// path; on Windows the mutex and the pipe name (UTF-8).
struct InstanceNames {
    std::string lock;
    std::string channel;
};
InstanceNames single_instance_names(std::string_view identifier);

// The hand-over message: a 4-byte little-endian length, then a JSON object
// {"args": [...], "cwd": "..."}. Shared by the OS layers.
std::string encode_second_launch(const SecondLaunch& launch);
// False when the text is not such an object.
bool decode_second_launch(std::string_view json_text, SecondLaunch& out);
inline constexpr std::size_t kMaxSecondLaunchBytes = 1 << 20;

// The working folder of this process as UTF-8, empty if unknown.
std::string current_working_folder();

}  // namespace kelvane::shell
