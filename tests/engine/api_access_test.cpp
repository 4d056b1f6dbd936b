#include "engine/api_access.h"

#include <gtest/gtest.h>

#include "engine/events.h"
#include "engine/engine.h"
#include "server_fixture.h"

namespace vantore {
namespace {

using ApiAccessTest = testing::ServerTest;

TEST_F(ApiAccessTest, NoClientWithoutASession) { EXPECT_FALSE(api_client(engine())); }

TEST_F(ApiAccessTest, ADeviceSessionsClientRenewsAPasswordSessionsDoesNot) {
  ASSERT_TRUE(login().ok);
  auto device = api_client(engine());
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->client.has_refresh_hook());
  EXPECT_EQ(device->client.base(), server().base_url());
  EXPECT_EQ(device->user.email, testing::kAda);

  server().set_features({.device_sessions = false});
  ASSERT_TRUE(login().ok);
  auto password = api_client(engine());
  ASSERT_TRUE(password);
  EXPECT_FALSE(password->client.has_refresh_hook());
}

TEST_F(ApiAccessTest, TheExpiryIsAnnouncedOnceAndEndsTheClients) {
  ASSERT_TRUE(login().ok);
  host().clear_events();
  note_unauthorized(engine());
  note_unauthorized(engine());
  note_unauthorized(engine());
  ASSERT_EQ(events_named(events::kAuthExpired), 1u);
  for (const auto& e : host().events())
    if (e.name == events::kAuthExpired) {
      EXPECT_EQ(e.payload_json, "null");
    }
  EXPECT_FALSE(api_client(engine()));
  EXPECT_TRUE(fx().snapshot()["sync"]["authExpired"]);
  EXPECT_TRUE(fx().snapshot()["signedIn"]);

  ASSERT_TRUE(login().ok);
  EXPECT_TRUE(api_client(engine()));
  note_unauthorized(engine());
  EXPECT_EQ(events_named(events::kAuthExpired), 2u);
}

}  // namespace
}  // namespace vantore
