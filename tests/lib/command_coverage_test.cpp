// Builds the command table exactly as start-up does, with every area that
// exists, and reports how many catalogued commands have a function.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <fmt/format.h>

#include "app/areas.h"
#include "lib/startup.h"
#include "test_paths.h"

namespace zendrik {
namespace {

TEST(CommandCoverage, EveryAreaBindsWithoutErrors) {
  auto table = build_command_table(builtin_catalogue_text(), all_areas().register_commands);
  ASSERT_TRUE(table) << table.error();

  std::map<std::string, std::vector<std::string>> missing_by_area;
  for (const auto& row : (*table)->catalogue().rows)
    if (!(*table)->is_bound(row.name)) missing_by_area[row.owner].push_back(row.name);

  std::string report = fmt::format("commands registered: {} of {}\n", (*table)->bound_count(),
                                   (*table)->catalogue().rows.size());
  for (const auto& [area, names] : missing_by_area)
    report += fmt::format("  missing in {}: {}\n", area, fmt::join(names, ", "));
  std::fputs(report.c_str(), stdout);
  std::ofstream(test::binary_dir() / "command-coverage.txt") << report;
}

}  // namespace
}  // namespace zendrik
