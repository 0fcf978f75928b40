/*
 * Builds the root list on each call, putting the project's folder, when there is one, ahead of the
 * personal folder that is always present.
 */
#include "skills/roots.h"

#include "platform/folders.h"
#include "platform/text.h"

namespace zendrik::skills {

std::vector<SkillRoot> skill_roots(std::optional<std::string_view> project) {
  std::vector<SkillRoot> roots;
  if (project && !platform::is_blank(*project)) {
    roots.push_back({"project", std::filesystem::path(*project) / ".agents/skills"});
  }
  roots.push_back({"personal", platform::home_dir() / ".agents/skills"});
  return roots;
}

}  // namespace zendrik::skills
