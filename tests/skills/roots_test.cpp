#include "skills/roots.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace zendrik::skills {
namespace {

TEST(SkillRoots, ProjectThenPersonalWithHomeFallingBackToTheWorkingFolder) {
  test::ScopedEnv home("HOME", std::string("/home/ana"));
  EXPECT_EQ(skill_roots(" /work/app "),
            (std::vector<SkillRoot>{{"project", " /work/app /.agents/skills"},
                                    {"personal", "/home/ana/.agents/skills"}}));
  for (const std::optional<std::string_view> none :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{" \t"}}) {
    EXPECT_EQ(skill_roots(none),
              (std::vector<SkillRoot>{{"personal", "/home/ana/.agents/skills"}}));
  }
  for (const std::optional<std::string>& unset :
       {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    test::ScopedEnv no_home("HOME", unset);
    EXPECT_EQ(skill_roots(std::nullopt),
              (std::vector<SkillRoot>{{"personal", "./.agents/skills"}}));
  }
}

}  // namespace
}  // namespace zendrik::skills
