// Where skills are found: the skill roots, each a scope word and a folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendrik::skills {

struct SkillRoot {
  std::string scope;             // "project", "personal"
  std::filesystem::path folder;  // joined, never resolved; may be missing or relative
  bool operator==(const SkillRoot&) const = default;
};

// The skill roots in their order: ("project", <project>/.agents/skills) when
// a project is given that is not blank after trimming (the folder joins the
// untrimmed text), then ("personal", <home>/.agents/skills) where home is
// HOME, or "." when HOME is unset or empty. Never fails; nothing needs to
// exist.
std::vector<SkillRoot> skill_roots(std::optional<std::string_view> project);

}  // namespace zendrik::skills
