#include "desk/refit.hpp"

namespace kelvane::desk {

void schedule_desk_refit() {}

}  // namespace kelvane::desk
