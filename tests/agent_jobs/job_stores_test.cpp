// One registry per process and private folder: the same folder, however it
// is spelled, gives the same registry; other folders their own; a failed
// open is not kept.
#include "agent_jobs/job_stores.h"

#include <gtest/gtest.h>

#include "agent_jobs/store_files.h"
#include "agent_jobs/store_fixture.h"

namespace zendrik::agent_jobs {
namespace {

namespace fs = std::filesystem;

TEST(JobStores, AFolderIsOpenedOnceUnderItsCanonicalPathAndAFailureIsTriedAgain) {
  test::Store one;
  test::Store two;
  JobStores stores;
  auto first = stores.open(one.folder).value();
  fs::create_directory_symlink(one.folder, one.dir.path() / "alias");
  EXPECT_EQ(stores.open(one.folder / ".." / one.folder.filename()).value(), first);
  EXPECT_EQ(stores.open(one.dir.path() / "alias").value(), first);
  EXPECT_NE(stores.open(two.folder).value(), first);

  test::Store broken;
  fs::rename(broken.jobs, broken.dir.path() / "real");
  fs::create_directory_symlink(broken.dir.path() / "real", broken.jobs);
  EXPECT_EQ(stores.open(broken.folder).error(), kStorageUnavailable);
  fs::remove(broken.jobs);
  EXPECT_TRUE(stores.open(broken.folder));
}

}  // namespace
}  // namespace zendrik::agent_jobs
