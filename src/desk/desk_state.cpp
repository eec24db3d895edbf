#include "desk/desk_state.hpp"

#include "desk/cover.hpp"
#include "desk/desk_icons.hpp"
#include "desk/desk_windows.hpp"
#include "desk/explorer_icons.hpp"
#include "desk/hit_state.hpp"
#include "desk/layout_store.hpp"

namespace kelvane::desk::detail {

void reset_for_tests() {
    desk_windows_reset_for_tests();
    explorer_icons_reset_for_tests();
    desk_icons_reset_for_tests();
    cover_reset_for_tests();
    layout_store_reset_for_tests();
    desk_ready_set().set({});
    take_regions_changed();
    hit_test_wakeup().take();
}

}  // namespace kelvane::desk::detail
