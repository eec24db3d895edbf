#pragma once
// The system media sessions behind the media widget.
#include "shell/handle.hpp"

namespace kelvane::media {

// Follows the system media sessions, publishes `media-sources` and `media`.
void media_thread(shell::ShellHandle app);

}  // namespace kelvane::media
