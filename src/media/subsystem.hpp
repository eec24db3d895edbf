#pragma once
// The media widgets' descriptor (state/subsystem.hpp).
#include "state/subsystem.hpp"

namespace kelvane::media {

const state::Subsystem& subsystem();

}  // namespace kelvane::media
