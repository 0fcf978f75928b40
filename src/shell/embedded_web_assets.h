// The built interface (web/dist), embedded by tools/embed_assets.
#pragma once

#include "shell/asset_table.h"

namespace zendrik::shell {

const AssetTable& embedded_web_assets();

}  // namespace zendrik::shell
