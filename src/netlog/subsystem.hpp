#pragma once
// The network log's descriptor (state/subsystem.hpp).
#include "state/subsystem.hpp"

namespace kelvane::netlog {

const state::Subsystem& subsystem();

}  // namespace kelvane::netlog
