#include "support/uuid.h"

#include <set>

#include <gtest/gtest.h>

namespace vantore {
namespace {

TEST(Uuid, NewValuesAreLowerCaseVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_TRUE(is_uuid(id)) << id;
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, ParserAcceptsOnlyTheHyphenatedForm) {
  EXPECT_TRUE(is_uuid("123e4567-e89b-42d3-a456-426614174000"));
  EXPECT_TRUE(is_uuid("123E4567-E89B-42D3-A456-426614174000"));
  for (const char* bad : {"abc", "", "123e4567e89b42d3a456426614174000", "{123e4567-e89b-42d3-a456-426614174000}",
                          "123e4567-e89b-42d3-a456-42661417400g", "123e4567-e89b-42d3-a456_426614174000",
                          " 123e4567-e89b-42d3-a456-426614174000", "123e4567-e89b-42d3-a456-4266141740001"})
    EXPECT_FALSE(is_uuid(bad)) << bad;
}

}  // namespace
}  // namespace vantore
