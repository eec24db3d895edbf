#pragma once
// Putting the desktop and float windows back onto their work areas after display, bar or
// shell changes, debounced.
namespace kelvane::desk {

// Callable from any thread. The refit itself comes with the desktop layout work; until
// then a request does nothing.
void schedule_desk_refit();

}  // namespace kelvane::desk
