#pragma once
// What a test in the Windows build needs of Windows itself beyond the platform layer, kept
// out of the test's own file: <windows.h> and the platform headers do not mix. Its source,
// win32_side.cpp, is part of the test programs that use it.
#include <string>

namespace kelvane::testsupport {

#if defined(_WIN32)
// Whether the test runs under Wine, for the cases Wine cannot run (they skip, saying why).
bool under_wine();
// Under Wine: starts `/bin/sh -c <script>` as a program of the machine Wine runs on, not
// waited for (Wine gives no handle of such a child).
bool start_unix_shell(const std::string& script);
// Adds a PEM certificate to the current user's trusted root store; the token takes it out
// again (nullptr: not added).
void* add_trusted_root(const std::string& pem);
void remove_trusted_root(void* token);
#else
inline bool under_wine() { return false; }
#endif

}  // namespace kelvane::testsupport
