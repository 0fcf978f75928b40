// The steps of the exit routine, in the order they run: the composition root
// names them and installs each area's step in its slot (areas.cpp). Slots
// without an area yet stay empty.
#pragma once

#include <cstddef>

namespace zendrik {

enum class ExitSlot : std::size_t {
  Kernel,
  Lab,
  RuntimeTree,
  DesignMcp,
  DesignEditor,
  KeepAwake,
  LocalMcp,
  Mcp,
  Codex,
  Workbench,
  TestRunner,
  Count,
};

}  // namespace zendrik
