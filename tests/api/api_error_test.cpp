#include "api/api_error.h"

#include <gtest/gtest.h>

namespace vantore::api {
namespace {

TEST(ApiError, TextFormAndCommandErrorForEveryKind) {
  struct Case {
    ApiError error;
    std::string text;
    CommandError command;
  };
  const std::vector<Case> cases = {
      {ApiError::offline("Could not resolve host: vantore.example"),
       "network: Could not resolve host: vantore.example",
       {"OFFLINE", "Cannot reach the Vantore server: Could not resolve host: vantore.example", {}}},
      {ApiError::unauthorized(),
       "session expired",
       {"UNAUTHORIZED", "Your session expired \u2014 please sign in again.", {}}},
      {ApiError::api(500, "HTTP_ERROR", "<html>oops"),
       "500: HTTP_ERROR \u2014 <html>oops",
       {"HTTP_ERROR", "<html>oops", {}}},
      {ApiError::api(403, "ACCOUNT_SUSPENDED", "Account suspended", nlohmann::json{{"secret", "never shown"}}),
       "403: ACCOUNT_SUSPENDED \u2014 Account suspended",
       {"ACCOUNT_SUSPENDED", "Account suspended", {}}},
      {ApiError::bad_response("missing field `token`"),
       "unexpected response: missing field `token`",
       {"BAD_RESPONSE", "missing field `token`", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_string(c.error), c.text);
    EXPECT_EQ(to_command_error(c.error), c.command);
  }
}

TEST(ApiError, KindQueries) {
  const auto api = ApiError::api(404, "NOT_FOUND", "m");
  EXPECT_EQ(api.status(), 404);
  ASSERT_NE(api.api(), nullptr);
  EXPECT_EQ(api.api()->code, "NOT_FOUND");
  EXPECT_FALSE(ApiError::offline("x").status().has_value());
  EXPECT_EQ(*ApiError::offline("x").offline_text(), "x");
  EXPECT_EQ(ApiError::unauthorized().offline_text(), nullptr);
  EXPECT_TRUE(ApiError::bad_response("x").is_bad_response());
}

TEST(ApiError, NoSessionMeansSignInAgain) {
  EXPECT_EQ(sign_in_again_error(), (CommandError{"UNAUTHORIZED", "Please sign in again.", {}}));
}

}  // namespace
}  // namespace vantore::api
