#include "db/instance_lock.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/path_text.h"
#include "temp_dir.h"

namespace vantore::db {
namespace {

TEST(InstanceLock, OneHolderPerFolderUntilItLetsGo) {
  testing::TempDir root;
  const auto folder = root / "data";
  auto first = InstanceLock::acquire(folder);
  ASSERT_TRUE(first) << first.error().message;

  auto second = InstanceLock::acquire(folder);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().in_use);
  EXPECT_EQ(second.error().message,
            "the data folder " + path_to_utf8(folder) + " is in use by another Vantore process");

  // Another folder is free all the same.
  EXPECT_TRUE(InstanceLock::acquire(root / "other"));

  first->reset();
  EXPECT_TRUE(InstanceLock::acquire(folder));
}

TEST(InstanceLock, AFolderThatCannotBeMadeIsAnErrorNotInUse) {
  testing::TempDir root;
  { std::ofstream(root / "occupied") << "a file where the folder should be"; }
  auto lock = InstanceLock::acquire(root / "occupied" / "data");
  ASSERT_FALSE(lock);
  EXPECT_FALSE(lock.error().in_use);
}

}  // namespace
}  // namespace vantore::db
