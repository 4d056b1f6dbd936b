// The note of a tracking session: set_note, its end moved when tracking stops, and its upload
// with revisions, 410 and back-off, against the dev server.

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "engine/notes.h"
#include "support/log.h"
#include "support/rfc3339.h"
#include "sync_fixture.h"

namespace vantore {
namespace {

using devserver::ScriptedAnswer;
using nlohmann::json;

TEST(TrimNoteText, CharactersNotBytes) {
  EXPECT_EQ(trim_note_text("  \t hello \n "), "hello");
  EXPECT_EQ(trim_note_text(" \u00a0 \u3000 "), "");
  std::string accented;
  for (int i = 0; i < 1500; ++i) accented += "\u00e9";  // two bytes each
  const std::string cut = trim_note_text("  " + accented + "  ");
  EXPECT_EQ(cut.size(), 2000u);
  EXPECT_EQ(cut, accented.substr(0, 2000));
}

class NotesTest : public testing::SyncTest {
 protected:
  void SetUp() override {
    sign_in();
    ASSERT_TRUE(call("acknowledge_policy").ok);
  }
  void start() {
    auto reply = call("start_timer", {{"projectId", "prj-website"}});
    ASSERT_TRUE(reply.ok) << reply.value.dump();
  }
  commands::CommandReply note(const std::string& body) { return call("set_note", {{"body", body}}); }
  json note_row() {
    return row(
        "SELECT note_id, body, revision, synced, failed, sync_attempts, next_attempt_at, last_error, "
        "started_at, ended_at, project_id FROM local_notes");
  }
  std::int64_t notes_count() { return count("SELECT count(*) FROM local_notes"); }
};

TEST_F(NotesTest, RefusedWhenSignedOutOrNotTracking) {
  auto reply = note("hello");
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.value["code"], "NOT_TRACKING");
  EXPECT_EQ(reply.value["message"], "Start the timer to add a note to this session.");
  ASSERT_TRUE(call("logout").ok);
  reply = note("hello");
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.value["code"], "UNAUTHORIZED");
  EXPECT_EQ(reply.value["message"], "Please sign in first.");
  EXPECT_EQ(notes_count(), 0);
}

TEST_F(NotesTest, StoredTrimmedAndCutAndBlanksRemoveTheRunningNote) {
  start();
  const std::int64_t started = now();
  host().advance_ms(12'400);
  const std::string long_body = "   " + std::string(1500, 'n') + "\n\t";
  auto reply = note(long_body);
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value["note"], std::string(1000, 'n'));
  json r = note_row();
  EXPECT_EQ(r["body"], std::string(1000, 'n'));
  EXPECT_EQ(r["revision"], 1);
  EXPECT_EQ(r["started_at"], started * 1000) << "the session's start";
  EXPECT_EQ(r["ended_at"], now() * 1000) << "now, cut to whole seconds";
  EXPECT_EQ(r["project_id"], "prj-website");
  EXPECT_TRUE(engine().upload_wakeup().try_take());

  reply = note("   \n ");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value["note"], nullptr);
  EXPECT_EQ(notes_count(), 1) << "the row stays";
  EXPECT_EQ(note_row()["revision"], 1) << "and nothing is written";
}

TEST_F(NotesTest, SavingTwiceKeepsOneNoteWithANewRevision) {
  start();
  ASSERT_TRUE(note("first").ok);
  const std::string id = note_row()["note_id"];
  EXPECT_TRUE(is_uuid(id));
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(note_row()["synced"], 1) << "uploaded";
  ASSERT_TRUE(note("second").ok);
  const json r = note_row();
  EXPECT_EQ(r["note_id"], id);
  EXPECT_EQ(r["body"], "second");
  EXPECT_EQ(r["revision"], 2);
  EXPECT_EQ(r["synced"], 0);
  EXPECT_EQ(notes_count(), 1);
}

TEST_F(NotesTest, TheNoteFollowsTheSlotsAndEndsAtTheStop) {
  start();
  ASSERT_TRUE(note("Refactoring the billing page").ok);
  fx().advance(700);  // across a slot end
  EXPECT_EQ(fx().snapshot()["note"], "Refactoring the billing page") << "carried to the next segment";
  ASSERT_TRUE(call("stop_timer").ok);
  const json r = note_row();
  EXPECT_EQ(r["ended_at"], now() * 1000);
  EXPECT_EQ(r["revision"], 2);
  EXPECT_EQ(fx().snapshot()["note"], nullptr);

  // Moving the end to the same time again changes nothing.
  close_note(engine(), RunningNote{r["note_id"], "x"}, now());
  EXPECT_EQ(note_row()["revision"], 2);
  close_note(engine(), RunningNote{r["note_id"], "x"}, now() + 5);
  EXPECT_EQ(note_row()["revision"], 3);
  EXPECT_EQ(note_row()["ended_at"], (now() + 5) * 1000);
  close_note(engine(), std::nullopt, now() + 9);
  EXPECT_EQ(note_row()["revision"], 3);
}

TEST_F(NotesTest, ABreakAndASwitchMoveTheEnd) {
  start();
  ASSERT_TRUE(note("Planning").ok);
  host().advance_ms(20'000);
  ASSERT_TRUE(call("switch_task", {{"projectId", "prj-mobile"}}).ok);
  EXPECT_EQ(note_row()["ended_at"], now() * 1000);
  EXPECT_EQ(fx().snapshot()["note"], "Planning");
  host().advance_ms(20'000);
  ASSERT_TRUE(call("take_break").ok);
  EXPECT_EQ(note_row()["ended_at"], now() * 1000);
  EXPECT_EQ(note_row()["revision"], 3);
}

TEST_F(NotesTest, UploadedWithItsBody) {
  start();
  ASSERT_TRUE(note("Working on the invoice export").ok);
  host().advance_ms(60'000);
  ASSERT_TRUE(call("stop_timer").ok);
  const std::string id = note_row()["note_id"];
  run();
  const auto puts = server().requests("PUT", "/api/v1/notes/" + id);
  ASSERT_EQ(puts.size(), 1u);
  const auto body = nlohmann::ordered_json::parse(puts[0].body);
  EXPECT_EQ(testing::keys_of(body),
            (std::vector<std::string>{"startedAt", "endedAt", "projectId", "taskId", "body", "source"}));
  EXPECT_EQ(body["startedAt"], format_rfc3339_ms(note_row()["started_at"].get<std::int64_t>()));
  EXPECT_EQ(body["endedAt"], format_rfc3339_ms(now() * 1000));
  EXPECT_EQ(body["projectId"], "prj-website");
  EXPECT_EQ(body["taskId"], nullptr);
  EXPECT_EQ(body["body"], "Working on the invoice export");
  EXPECT_EQ(body["source"], "TRACKER");
  EXPECT_EQ(note_row()["synced"], 1);
  ASSERT_EQ(server().notes().size(), 1u);
  EXPECT_EQ(server().notes()[0]["noteId"], id);
}

TEST_F(NotesTest, AnEndBeforeTheStartIsSentAsTheStart) {
  start();
  ASSERT_TRUE(note("odd").ok);
  engine().queue().with_connection(
      [](db::Connection& db) { return db.execute("UPDATE local_notes SET ended_at = started_at - 60000"); });
  run();
  const auto puts = server().requests("PUT", "/api/v1/notes/");
  ASSERT_EQ(puts.size(), 1u);
  const json body = json::parse(puts[0].body);
  EXPECT_EQ(body["endedAt"], body["startedAt"]);
}

TEST_F(NotesTest, ServerAnswers) {
  struct Case {
    int status;
    const char* code;
    bool synced;
    bool failed;
    std::int64_t delay;
  } cases[] = {
      {410, "NOTE_CLOSED", true, false, 0},
      {422, "VALIDATION_ERROR", false, true, 30},
      {400, "VALIDATION_ERROR", false, true, 30},
      {503, "UNAVAILABLE", false, false, 30},
      {429, "RATE_LIMITED", false, false, 30},
      {403, "DEVICE_SUSPENDED", false, false, 30},  // a suspended device: the ordinary delay
  };
  start();
  for (const auto& c : cases) {
    ASSERT_TRUE(note(std::string("note for ") + c.code + std::to_string(c.status)).ok);
    server().script(
        "PUT", "/api/v1/notes/*",
        ScriptedAnswer{.status = c.status,
                       .body = json{{"error", {{"code", c.code}, {"message", "Device suspended"}}}}.dump()});
    log::Capture capture;
    run();
    const json r = note_row();
    EXPECT_EQ(r["synced"], c.synced ? 1 : 0) << c.status;
    EXPECT_EQ(r["failed"], c.failed ? 1 : 0) << c.status;
    if (!c.synced) {
      EXPECT_EQ(r["next_attempt_at"], now() + c.delay) << c.status;
      EXPECT_EQ(r["last_error"], std::to_string(c.status) + ": " + c.code + " \u2014 Device suspended");
      EXPECT_TRUE(capture.contains(spdlog::level::warn, log::kSync,
                                   "note " + r["note_id"].get<std::string>() + " not uploaded"));
    }
  }
}

TEST_F(NotesTest, FourUnavailableAnswersBackOff) {
  start();
  ASSERT_TRUE(note("patience").ok);
  server().script("PUT", "/api/v1/notes/*",
                  ScriptedAnswer{.status = 503, .body = R"({"error":{"code":"UNAVAILABLE","message":"Later"}})"}, 4);
  const std::int64_t delays[] = {30, 60, 120, 240};
  for (auto delay : delays) {
    run();
    EXPECT_EQ(note_row()["next_attempt_at"], now() + delay);
    run();  // not due yet: nothing sent
    host().advance_ms(delay * 1000);
  }
  EXPECT_EQ(server().requests("PUT", "/api/v1/notes/").size(), 4u);
  run();
  EXPECT_EQ(note_row()["synced"], 1);
  EXPECT_EQ(note_row()["sync_attempts"], 4) << "the attempts stay as they were";
}

TEST_F(NotesTest, NetworkFailureEndsThePass) {
  start();
  ASSERT_TRUE(note("offline").ok);
  server().script("PUT", "/api/v1/notes/*", ScriptedAnswer{.drop_connection = true}, 2);
  run();
  EXPECT_EQ(note_row()["last_error"].get<std::string>().rfind("network: ", 0), 0u);
  EXPECT_EQ(sync_block()["online"], false);
}

TEST_F(NotesTest, ANoteEditedWhileItsPutIsOnTheWayIsSentAgain) {
  start();
  ASSERT_TRUE(note("first text").ok);
  server().script("PUT", "/api/v1/notes/*",
                  ScriptedAnswer{.status = 200, .body = "{}", .delay = std::chrono::milliseconds(600)});
  auto pass = std::async(std::launch::async, [this] { return run(); });
  // Wait for the PUT to reach the server, then save again while it is held there.
  for (int i = 0; i < 200 && server().requests("PUT", "/api/v1/notes/").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(note("second text").ok);
  pass.get();
  json r = note_row();
  EXPECT_EQ(r["revision"], 2);
  EXPECT_EQ(r["synced"], 0) << "the answer was for revision 1";
  run();
  EXPECT_EQ(note_row()["synced"], 1);
  const auto puts = server().requests("PUT", "/api/v1/notes/");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(json::parse(puts[1].body)["body"], "second text");
  EXPECT_EQ(server().notes().at(0)["body"], "second text");
}

TEST_F(NotesTest, NotesOfAnotherEmployeeStay) {
  engine().queue().with_connection([](db::Connection& db) {
    return db.execute(
        "INSERT INTO local_notes (note_id, employee_id, organization_id, project_id, task_id, started_at, ended_at, "
        "body, created_at, updated_at) VALUES ('n-other', 'someone', 'org', NULL, NULL, 0, 0, 'x', 0, 0)");
  });
  run();
  EXPECT_TRUE(server().requests("PUT", "/api/v1/notes/").empty());
}

}  // namespace
}  // namespace vantore
