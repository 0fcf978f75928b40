// Every area's contribution to start-up: its managed states (in their fixed
// order), its commands and its exit step in its slot (exit_slots.h). Areas
// are added here as they land.
#pragma once

#include "lib/startup.h"

namespace zendrik {

AreaHooks all_areas();

}  // namespace zendrik
