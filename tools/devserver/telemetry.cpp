// What a running agent sends: the start check, the heartbeat, slot records and notes.

#include <cmath>

#include "internal.h"

namespace vantore::devserver::detail {

namespace {

constexpr int64_t kDayMs = 24LL * 3600 * 1000;
constexpr int64_t kUploadWindowMs = 45 * kDayMs;
constexpr int64_t kFutureSlackMs = 5LL * 60 * 1000;
constexpr int64_t kElsewhereFreshMs = 3LL * 60 * 1000;  // three missed heartbeats: not tracking any more
constexpr int64_t kDriftFlagSeconds = 120;
constexpr int64_t kSlotMs = 600 * 1000;  // slots are aligned on multiples of 600 seconds
constexpr const char* kNoteSource = "TRACKER";

bool string_or_null(const json& body, const char* key) {
  auto it = body.find(key);
  return it == body.end() || it->is_string() || it->is_null();
}

size_t utf8_length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Seconds tracked by the employee in [from, to), from the accepted slot records.
int64_t used_seconds(const State& st, const std::string& user_id, int64_t from, int64_t to) {
  int64_t sum = 0;
  for (const auto& iv : st.intervals) {
    if (iv.value("userId", "") != user_id) continue;
    auto started = parse_rfc3339(iv.value("startedAt", ""));
    if (started && *started >= from && *started < to) sum += iv.value("totalSeconds", int64_t{0});
  }
  return sum;
}

json drift_of(const json& body, const char* key, int64_t now) {
  auto client = parse_rfc3339(body.value(key, std::string{}));
  int64_t drift = client ? static_cast<int64_t>(std::llround(static_cast<double>(now - *client) / 1000.0)) : 0;
  return {{"seconds", drift}, {"flagged", std::llabs(drift) > kDriftFlagSeconds}};
}

// Another device of the same employee that reported tracking recently.
json computed_elsewhere(const State& st, const User& user, const std::string& device_id, int64_t now) {
  for (const auto& [_, a] : st.activity) {
    if (a.user_id == user.id && a.device_id != device_id && a.tracking && now - a.last_seen_ms < kElsewhereFreshMs) {
      return {{"since", rfc3339(a.tracking_since_ms)}, {"deviceName", a.device_name}};
    }
  }
  return nullptr;
}

json effective_limit(const State& st, const User& user, int64_t now) {
  if (st.heartbeat_fields.limit) return *st.heartbeat_fields.limit;
  return computed_limit(st, user, now);
}

json effective_elsewhere(const State& st, const User& user, const std::string& device_id, int64_t now) {
  if (st.heartbeat_fields.tracking_elsewhere) return *st.heartbeat_fields.tracking_elsewhere;
  return computed_elsewhere(st, user, device_id, now);
}

json effective_budget_stop(const State& st, const std::string& project_id) {
  if (st.heartbeat_fields.budget_stop) return *st.heartbeat_fields.budget_stop;
  for (const auto& p : st.projects) {
    if (p.id == project_id && !p.exhausted_budget_id.empty()) {
      return {{"projectId", p.id}, {"budgetId", p.exhausted_budget_id}};
    }
  }
  return nullptr;
}

std::string device_name(const State& st, const User& user, const std::string& device_id) {
  for (const auto& d : st.devices) {
    if (d.user_id == user.id && d.device_id == device_id && !d.name.empty()) return d.name;
  }
  return device_id.empty() ? "another computer" : device_id;
}

}  // namespace

json computed_limit(const State& st, const User& user, int64_t now) {
  const auto& p = st.policy.policy;
  json best = nullptr;
  int64_t best_left = 0;
  auto consider = [&](const char* field, const char* kind, int64_t start) {
    auto it = p.find(field);
    if (it == p.end() || !it->is_number_integer() || it->get<int64_t>() <= 0) return;
    const int64_t limit = it->get<int64_t>();
    const int64_t end = start + (std::string(kind) == "DAILY" ? kDayMs : 7 * kDayMs);
    const int64_t used = used_seconds(st, user.id, start, end);
    if (best.is_null() || limit - used < best_left) {
      best_left = limit - used;
      best = {{"kind", kind},
              {"limitSeconds", limit},
              {"usedSeconds", used},
              {"windowStart", rfc3339(start)},
              {"windowEnd", rfc3339(end)}};
    }
  };
  // Windows in UTC: the day, and the week from Monday (1970-01-01 was a Thursday).
  const int64_t day_start = now - ((now % kDayMs) + kDayMs) % kDayMs;
  const int64_t days_since_monday = ((day_start / kDayMs) + 3) % 7;
  consider("dailyLimitSeconds", "DAILY", day_start);
  consider("weeklyLimitSeconds", "WEEKLY", day_start - days_since_monday * kDayMs);
  return best;
}

void register_telemetry_routes(Context& ctx) {
  ctx.route("POST", "/api/v1/agent/start-check", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.mu);
    User* user = ctx.authenticate(req, res);
    if (user == nullptr || ctx.refuse_suspended(*user, res)) return;
    auto body = json_body(req, res);
    if (!body || !require_string(*body, "deviceId", res)) return;
    const auto device_id = (*body)["deviceId"].get<std::string>();
    const int64_t now = now_ms();
    std::string project_id;
    if (body->contains("projectId")) {
      if (!require_string(*body, "projectId", res)) return;
      project_id = (*body)["projectId"].get<std::string>();
      Project* project = find_project(ctx.st, project_id);
      if (project == nullptr || !is_member(*project, user->id) || project->status != "ACTIVE") {
        error_answer(res, 404, "PROJECT_NOT_FOUND", "This project does not exist or cannot be tracked.");
        return;
      }
      if (auto stop = effective_budget_stop(ctx.st, project_id);
          stop.is_object() && stop.value("projectId", "") == project_id) {
        error_answer(res, 409, "BUDGET_EXHAUSTED", "The budget of " + project->name + " is used up.",
                     {{"projectId", project_id}, {"budgetId", stop.value("budgetId", "")}});
        return;
      }
    }
    if (auto limit = effective_limit(ctx.st, *user, now); limit.is_object()) {
      const auto left = limit.value("limitSeconds", int64_t{0}) - limit.value("usedSeconds", int64_t{0});
      if (limit.value("limitSeconds", int64_t{0}) > 0 && left <= 0) {
        const bool daily = limit.value("kind", "") == "DAILY";
        error_answer(res, 409, "LIMIT_REACHED",
                     std::string("You reached your ") + (daily ? "daily" : "weekly") + " tracking limit.",
                     {{"kind", limit.value("kind", "")}});
        return;
      }
    }
    if (auto elsewhere = effective_elsewhere(ctx.st, *user, device_id, now); elsewhere.is_object()) {
      const auto name = elsewhere.value("deviceName", std::string{"another computer"});
      error_answer(res, 409, "TRACKING_ON_OTHER_DEVICE", "Your timer is already running on " + name + ".",
                   {{"deviceName", name}, {"since", elsewhere.value("since", "")}});
      return;
    }
    json_answer(res, 200, {{"allowed", true}});
  });

  ctx.route("POST", "/api/v1/telemetry/heartbeat", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.mu);
    User* user = ctx.authenticate(req, res);
    if (user == nullptr || ctx.refuse_suspended(*user, res)) return;
    auto body = json_body(req, res);
    if (!body) return;
    for (const char* key : {"employeeId", "organizationId", "clientTimestampUtc", "agentVersion", "platform"}) {
      if (!require_string(*body, key, res)) return;
    }
    for (const char* key : {"isTracking", "onBreak"}) {
      if (!body->contains(key) || !(*body)[key].is_boolean()) {
        error_answer(res, 400, "VALIDATION_ERROR", std::string("Field '") + key + "' must be a boolean.");
        return;
      }
    }
    for (const char* key :
         {"projectId", "taskId", "currentWindowTitle", "currentAppName", "lastScreenshotCapturedAt"}) {
      if (!string_or_null(*body, key)) {
        error_answer(res, 400, "VALIDATION_ERROR", std::string("Field '") + key + "' must be a string or null.");
        return;
      }
    }
    if ((*body)["employeeId"] != user->id || (*body)["organizationId"] != ctx.st.org_id) {
      error_answer(res, 403, "FORBIDDEN", "The heartbeat names another employee or organisation.");
      return;
    }
    const int64_t now = now_ms();
    const auto device_id = body->value("deviceId", std::string{});
    const bool tracking = (*body)["isTracking"].get<bool>();
    auto& act = ctx.st.activity[user->id + "/" + device_id];
    if (tracking && !act.tracking) act.tracking_since_ms = now;
    act.user_id = user->id;
    act.device_id = device_id;
    act.device_name = device_name(ctx.st, *user, device_id);
    act.tracking = tracking;
    act.last_seen_ms = now;

    json stored = *body;
    stored["userId"] = user->id;
    stored["receivedAt"] = rfc3339(now);
    ctx.st.heartbeats.push_back(stored);
    ctx.dirty = true;

    const auto& f = ctx.st.heartbeat_fields;
    auto drift = drift_of(*body, "clientTimestampUtc", now);
    auto config = config_answer(ctx.st, *user);
    const std::string project_id = (*body)["projectId"].is_string() ? (*body)["projectId"].get<std::string>() : "";
    json answer = {
        {"clockDriftSeconds", f.clock_drift_seconds.value_or(drift["seconds"].get<int64_t>())},
        {"clockDriftFlagged", f.clock_drift_flagged.value_or(drift["flagged"].get<bool>())},
        {"requiresAcknowledgement", f.requires_acknowledgement.value_or(config["requiresAcknowledgement"].get<bool>())},
        {"trackingElsewhere", effective_elsewhere(ctx.st, *user, device_id, now)},
        {"limit", effective_limit(ctx.st, *user, now)},
        {"policyVersion", f.policy_version.value_or(ctx.st.policy.version)},
        {"serverTimestampUtc", rfc3339(now)},
        {"nextHeartbeatInSeconds", 60},
        {"budgetStop", tracking ? effective_budget_stop(ctx.st, project_id) : json(nullptr)}};
    if (f.budget_stop) answer["budgetStop"] = *f.budget_stop;
    if (f.limit_remaining_seconds) {
      answer["limitRemainingSeconds"] = *f.limit_remaining_seconds;
    } else if (answer["limit"].is_object()) {
      const auto& l = answer["limit"];
      answer["limitRemainingSeconds"] =
          std::max<int64_t>(0, l.value("limitSeconds", int64_t{0}) - l.value("usedSeconds", int64_t{0}));
    }
    if (!ctx.st.features.policies) answer.erase("policyVersion");
    json_answer(res, 200, answer);
  });

  ctx.route("POST", "/api/v1/telemetry/intervals", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.mu);
    User* user = ctx.authenticate(req, res);
    if (user == nullptr || ctx.refuse_suspended(*user, res)) return;
    auto body = json_body(req, res);
    if (!body || !require_string(*body, "intervalId", res)) return;
    const auto interval_id = (*body)["intervalId"].get<std::string>();
    const int64_t now = now_ms();
    auto drift = drift_of(*body, "clientSentAtUtc", now);
    auto answer = [&](const char* status, int attached) {
      json_answer(res, status == std::string("duplicate") ? 200 : 201,
                  {{"status", status},
                   {"intervalId", interval_id},
                   {"clockDriftSeconds", drift["seconds"]},
                   {"clockDriftFlagged", drift["flagged"]},
                   {"screenshotsAttached", attached}});
    };
    if (auto owner = ctx.st.interval_owner.find(interval_id); owner != ctx.st.interval_owner.end()) {
      if (owner->second != user->id) {
        error_answer(res, 409, "INTERVAL_ID_CONFLICT", "Another employee already sent a slot with this id.");
        return;
      }
      answer("duplicate", 0);
      return;
    }

    // Shape of the record.
    for (const char* key : {"employeeId", "organizationId", "projectId", "startedAt", "endedAt", "clientSentAtUtc"}) {
      if (!require_string(*body, key, res)) return;
    }
    for (const char* key : {"totalSeconds", "activeSeconds", "idleSeconds", "activityPercentage", "keystrokesCount",
                            "mouseClicksCount", "keptIdleSeconds"}) {
      if (!require_integer(*body, key, res)) return;
    }
    if (!string_or_null(*body, "taskId") || !string_or_null(*body, "policyVersion") ||
        !string_or_null(*body, "deviceId")) {
      error_answer(res, 400, "VALIDATION_ERROR", "taskId, policyVersion and deviceId must be strings (or null).");
      return;
    }
    if (!body->contains("activityTracked") || !(*body)["activityTracked"].is_boolean()) {
      error_answer(res, 400, "VALIDATION_ERROR", "Field 'activityTracked' must be a boolean.");
      return;
    }
    for (const char* key : {"screenshots", "apps"}) {
      if (!body->contains(key) || !(*body)[key].is_array()) {
        error_answer(res, 400, "VALIDATION_ERROR", std::string("Field '") + key + "' must be an array.");
        return;
      }
    }
    for (const char* key : {"sites", "captureSkips"}) {
      if (body->contains(key) && !(*body)[key].is_array()) {
        error_answer(res, 400, "VALIDATION_ERROR", std::string("Field '") + key + "' must be an array.");
        return;
      }
    }
    for (const char* list : {"apps", "sites"}) {
      for (const auto& a : body->value(list, json::array())) {
        if (!a.is_object() || !a.contains("appName") || !a["appName"].is_string() || !a.contains("seconds") ||
            !a["seconds"].is_number_integer() || !a.contains("sessions") || !a["sessions"].is_number_integer()) {
          error_answer(res, 400, "VALIDATION_ERROR",
                       std::string("Every entry of '") + list + "' needs appName, seconds and sessions.");
          return;
        }
        if (a["seconds"].get<int64_t>() < 0 || a["sessions"].get<int64_t>() < 0) {
          error_answer(res, 400, "VALIDATION_ERROR",
                       std::string("Seconds and sessions in '") + list + "' cannot be negative.");
          return;
        }
      }
    }
    if ((*body)["employeeId"] != user->id || (*body)["organizationId"] != ctx.st.org_id) {
      error_answer(res, 403, "FORBIDDEN", "The slot names another employee or organisation.");
      return;
    }

    // Meaning of the record.
    auto started = parse_rfc3339((*body)["startedAt"].get<std::string>());
    auto ended = parse_rfc3339((*body)["endedAt"].get<std::string>());
    if (!started || !ended || *ended < *started) {
      error_answer(res, 400, "VALIDATION_ERROR", "startedAt and endedAt must be RFC 3339 times, in order.");
      return;
    }
    if (*ended > now + kFutureSlackMs) {
      error_answer(res, 400, "INTERVAL_IN_FUTURE", "The slot ends in the future. Check the computer's clock.");
      return;
    }
    if (*started < now - kUploadWindowMs) {
      error_answer(res, 422, "INTERVAL_TOO_OLD", "Slots older than 45 days are no longer accepted.");
      return;
    }
    const auto total = (*body)["totalSeconds"].get<int64_t>();
    const auto active = (*body)["activeSeconds"].get<int64_t>();
    if (total < 0 || total > 600 || active < 0 || active > total || (*body)["idleSeconds"] != total - active ||
        (*body)["activityPercentage"].get<int64_t>() < 0 || (*body)["activityPercentage"].get<int64_t>() > 100) {
      error_answer(res, 422, "VALIDATION_ERROR", "The slot's seconds do not add up.");
      return;
    }
    // Whole seconds of a record never exceed the time between its start and end, and a record
    // covers one slot at most.
    if (total > (*ended - *started + 999) / 1000) {
      error_answer(res, 422, "VALIDATION_ERROR", "The slot's seconds do not fit between its start and end.");
      return;
    }
    if (*ended > *started && *started / kSlotMs != (*ended - 1) / kSlotMs) {
      error_answer(res, 422, "VALIDATION_ERROR", "A slot record cannot cross a 600-second slot boundary.");
      return;
    }
    const auto kept_idle = (*body)["keptIdleSeconds"].get<int64_t>();
    if (kept_idle < 0 || kept_idle > total - active) {
      error_answer(res, 422, "VALIDATION_ERROR", "keptIdleSeconds must lie between 0 and the slot's idle seconds.");
      return;
    }
    Project* project = find_project(ctx.st, (*body)["projectId"].get<std::string>());
    if (project == nullptr || !is_member(*project, user->id)) {
      error_answer(res, 422, "PROJECT_NOT_FOUND", "The slot's project does not exist or is not yours.");
      return;
    }
    if ((*body)["taskId"].is_string()) {
      bool found = false;
      for (const auto& t : project->tasks) found = found || t.id == (*body)["taskId"];
      if (!found) {
        error_answer(res, 422, "TASK_NOT_FOUND", "The slot's task does not belong to its project.");
        return;
      }
    }

    // Every listed screenshot must already be in storage, put there by this employee.
    json missing = json::array();
    for (const auto& s : (*body)["screenshots"]) {
      if (!s.is_object() || !s.contains("screenshotId") || !s["screenshotId"].is_string() ||
          !s.contains("s3ObjectKey") || !s["s3ObjectKey"].is_string() || !s.contains("capturedAt") ||
          !s["capturedAt"].is_string()) {
        error_answer(res, 400, "VALIDATION_ERROR", "Every screenshot needs screenshotId, s3ObjectKey and capturedAt.");
        return;
      }
      for (const char* size : {"width", "height", "fileSizeBytes"}) {
        if (!s.contains(size) || !s[size].is_number_integer() || s[size].get<int64_t>() < 1) {
          error_answer(res, 422, "VALIDATION_ERROR",
                       std::string("Screenshot field '") + size + "' must be a whole number of at least 1.");
          return;
        }
      }
      auto obj = ctx.st.objects.find(s["s3ObjectKey"].get<std::string>());
      if (obj != ctx.st.objects.end() && obj->second.interval_id != interval_id) {
        error_answer(res, 422, "VALIDATION_ERROR",
                     "Screenshot " + s["screenshotId"].get<std::string>() + " was stored for another slot.");
        return;
      }
      if (obj == ctx.st.objects.end() || obj->second.user_id != user->id ||
          obj->second.screenshot_id != s["screenshotId"]) {
        missing.push_back(s["screenshotId"]);
      }
    }
    if (!missing.empty()) {
      error_answer(res, 409, "SCREENSHOT_NOT_UPLOADED", "Some screenshots of this slot are not in storage.",
                   {{"missing", missing}});
      return;
    }

    json stored = *body;
    stored["userId"] = user->id;
    stored["receivedAt"] = rfc3339(now);
    ctx.st.intervals.push_back(stored);
    ctx.st.interval_owner[interval_id] = user->id;
    ctx.dirty = true;
    answer("accepted", static_cast<int>((*body)["screenshots"].size()));
  });

  ctx.route("PUT", R"(/api/v1/notes/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.mu);
    User* user = ctx.authenticate(req, res);
    if (user == nullptr) return;
    const auto note_id = req.matches[1].str();
    if (!valid_id(note_id)) {
      error_answer(res, 400, "VALIDATION_ERROR", "The note id is not valid.");
      return;
    }
    auto body = json_body(req, res);
    if (!body) return;
    for (const char* key : {"startedAt", "endedAt", "body", "source"}) {
      if (!require_string(*body, key, res)) return;
    }
    if ((*body)["source"] != kNoteSource) {
      error_answer(res, 400, "VALIDATION_ERROR", "A note's source must be \"TRACKER\".");
      return;
    }
    if (!string_or_null(*body, "projectId") || !string_or_null(*body, "taskId")) {
      error_answer(res, 400, "VALIDATION_ERROR", "projectId and taskId must be strings or null.");
      return;
    }
    auto started = parse_rfc3339((*body)["startedAt"].get<std::string>());
    auto ended = parse_rfc3339((*body)["endedAt"].get<std::string>());
    if (!started || !ended || *ended < *started) {
      error_answer(res, 400, "VALIDATION_ERROR", "startedAt and endedAt must be RFC 3339 times, in order.");
      return;
    }
    const auto text = (*body)["body"].get<std::string>();
    if (text.empty() || utf8_length(text) > 1000) {
      error_answer(res, 422, "VALIDATION_ERROR", "A note has 1 to 1000 characters.");
      return;
    }
    auto existing = ctx.st.notes.find(note_id);
    if ((existing != ctx.st.notes.end() && existing->second.closed) || *started < now_ms() - kUploadWindowMs) {
      error_answer(res, 410, "NOTE_CLOSED", "This note can no longer be changed.");
      return;
    }
    if (existing != ctx.st.notes.end() && existing->second.user_id != user->id) {
      error_answer(res, 403, "FORBIDDEN", "This note belongs to someone else.");
      return;
    }
    Note& note = ctx.st.notes[note_id];
    note.body = *body;
    note.user_id = user->id;
    ++note.puts;
    ctx.dirty = true;
    json_answer(res, 200, {{"noteId", note_id}, {"revision", note.puts}});
  });
}

}  // namespace vantore::devserver::detail
