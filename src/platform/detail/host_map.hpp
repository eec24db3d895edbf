#pragma once
// Where the HTTPS client connects for a host name, as curl's "connect to" entries
// ("HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT"); the name in the address, its TLS name and
// the certificate check stay the host's own.
//
// Stand-in: the lines of <stand-in root>/hosts, each "<host name> <address>:<port>" (a
// model of a hosts file that also names the port), so a program under test reaches a
// local server for a public address; blank lines and lines starting with '#' are skipped,
// and so is any line that is not of that form. Windows: nothing (the system resolves).
#include <string>
#include <vector>

namespace kelvane::platform::detail {

std::vector<std::string> connect_to_entries();

}  // namespace kelvane::platform::detail
