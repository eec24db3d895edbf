#pragma once
// The system monitors' descriptor (state/subsystem.hpp).
#include "state/subsystem.hpp"

namespace kelvane::monitors {

const state::Subsystem& subsystem();

}  // namespace kelvane::monitors
