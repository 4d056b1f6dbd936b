#pragma once
// Shared inside the dev server: the in-memory state, the request context that every endpoint
// module registers its routes on, and small helpers (crypto, time, JSON answers, HTML).

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dev_server.h"

namespace vantore::devserver::detail {

using json = nlohmann::json;

// ---------------------------------------------------------------- state

struct User {
  std::string id;
  std::string name;
  std::string email;
  std::string role;
  std::string status = "ACTIVE";
  std::string timezone = "Europe/Berlin";
  std::string password_salt;  // hex
  std::string password_hash;  // hex PBKDF2-HMAC-SHA256
  bool suspended = false;
};

// Tokens are kept by the SHA-256 of their text, so a saved state file holds nothing usable.
struct AccessToken {
  std::string user_id;
  std::string device_row_id;  // empty: a password-session token
  std::string expires_at;
  bool expired = false;
};

struct RefreshToken {
  std::string user_id;
  std::string device_row_id;
  std::string expires_at;
  bool revoked = false;
  bool rotated = false;  // replaced by a newer one; presenting it again revokes the device
};

struct Device {
  std::string id;  // the server's row id (DeviceDto.id)
  std::string user_id;
  std::string device_id;
  std::string name;
  std::string platform;
  std::string agent_version;
};

struct DeviceLink {
  std::string user_code;
  std::string device_code_hash;
  json device_info = json::object();
  int64_t expires_at_ms = 0;
  std::string status = "PENDING";  // PENDING, APPROVED, DENIED, EXPIRED, CONSUMED
  std::string user_id;             // set on approval
};

struct Policy {
  std::string version;
  json policy = json::object();
  bool requires_ack = true;
  std::string min_agent_version;             // empty: none
  std::map<std::string, std::string> acked;  // user id -> acknowledged version
  int counter = 1;                           // for made-up version names
};

struct Task {
  std::string id;
  std::string project_id;
  std::string name;
  std::string status = "OPEN";
};

struct Project {
  std::string id;
  std::string name;
  std::string color;
  std::string status = "ACTIVE";
  std::vector<Task> tasks;
  std::vector<std::string> members;  // user ids
  std::string exhausted_budget_id;   // empty: budget fine
};

struct PendingUpload {
  std::string user_id;
  std::string interval_id;
  std::string screenshot_id;
  int64_t size = 0;
  int64_t expires_s = 0;
  std::map<std::string, std::string> required_headers;
};

struct StoredObject {
  std::string bytes;
  std::string content_type;
  std::string user_id;
  std::string interval_id;
  std::string screenshot_id;
  int64_t stored_at_ms = 0;
};

struct Note {
  json body;
  std::string user_id;
  int puts = 0;
  bool closed = false;
};

struct DeviceActivity {
  std::string user_id;
  std::string device_id;
  std::string device_name;
  bool tracking = false;
  int64_t last_seen_ms = 0;
  int64_t tracking_since_ms = 0;
};

struct State {
  std::string org_id;
  std::string org_name;
  std::vector<User> users;
  std::map<std::string, AccessToken> access;    // sha256(token) -> record
  std::map<std::string, RefreshToken> refresh;  // sha256(token) -> record
  std::vector<Device> devices;
  std::map<std::string, DeviceLink> links;  // user code -> link
  Policy policy;
  std::vector<Project> projects;
  std::map<std::string, PendingUpload> uploads;       // storage key -> last presign
  std::map<std::string, StoredObject> objects;        // storage key -> object
  std::vector<json> intervals;                        // accepted, arrival order
  std::map<std::string, std::string> interval_owner;  // interval id -> user id
  std::vector<json> heartbeats;
  std::map<std::string, Note> notes;
  std::map<std::string, DeviceActivity> activity;  // user id + "/" + device id
  int next_id = 1;
  // not saved: test steering
  HeartbeatFields heartbeat_fields;
  Features features;
  std::optional<UpdateRelease> update;
  int link_interval_s = 5;
  int link_expires_s = 600;
};

// The demo organisation, employees (with their clear-text passwords, kept only for the banner
// and accounts()), projects and policy.
void load_demo(State& st, std::vector<DemoAccount>& accounts);
json save_state(const State& st);
void load_state(State& st, const json& j);  // throws on a malformed file

const User* find_user_by_email(const State& st, const std::string& email);
User* find_user(State& st, const std::string& id);
Project* find_project(State& st, const std::string& id);
bool is_member(const Project& project, const std::string& user_id);
json auth_user_json(const State& st, const User& u);
std::string new_id(State& st, const std::string& prefix);

// ---------------------------------------------------------------- helpers

std::string random_hex(size_t bytes);
std::string random_token(const std::string& prefix);  // prefix + 43 base64url characters
std::string sha256_hex(const std::string& data);
std::string hmac_sha256_hex(const std::string& key, const std::string& data);
std::string pbkdf2_hex(const std::string& password, const std::string& salt_hex);
bool equal_constant_time(const std::string& a, const std::string& b);
std::string base64_encode(const std::string& bytes);
std::optional<std::string> base64_decode(const std::string& text);

int64_t now_ms();
std::string rfc3339(int64_t unix_ms);                           // 2026-01-31T09:05:00.250Z
std::optional<int64_t> parse_rfc3339(const std::string& text);  // Unix ms

std::string html_escape(const std::string& text);
std::string url_encode(const std::string& text);
// Compare "1.3.0" style versions (leading v, pieces split at . - +, first three numbers).
int compare_versions(const std::string& a, const std::string& b);

void json_answer(httplib::Response& res, int status, const json& body);
void error_answer(httplib::Response& res, int status, const std::string& code, const std::string& message,
                  const json& details = nullptr);
// Below "/api/v1/": the organisation's API, which only the agent calls.
bool is_api_path(const std::string& path);
// An id the client chose: 1 to 64 letters, digits, '-' or '_'.
bool valid_id(const std::string& id);
// The request body as a JSON object; answers 400 and yields nothing otherwise. API requests
// must declare the body as application/json (415 otherwise).
std::optional<json> json_body(const httplib::Request& req, httplib::Response& res);
// Checks that `body[key]` is a string (or, when `optional_null`, null/absent); answers 400 otherwise.
bool require_string(const json& body, const char* key, httplib::Response& res);
bool require_integer(const json& body, const char* key, httplib::Response& res);

// ---------------------------------------------------------------- context

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

struct Context {
  Options options;
  httplib::Server http;
  int port = 0;
  std::string secret;  // signs presigned storage addresses; new every run

  mutable std::mutex mu;  // guards everything below
  State st;
  std::vector<DemoAccount> accounts;
  bool dirty = false;
  struct Script {
    ScriptedAnswer answer;
    int remaining;                                               // < 1: every call
    std::optional<std::chrono::steady_clock::time_point> until;  // an outage: every call until then
  };
  std::map<std::string, std::deque<Script>> scripts;  // "METHOD path" -> queue
  std::deque<RecordedRequest> recorded;

  std::string base_url() const;

  // Registers METHOD pattern; the wrapper records the request, applies a scripted answer when
  // one is due, and turns exceptions into a 500 error body.
  void route(const std::string& method, const std::string& pattern, Handler handler);

  // Bearer check, with `mu` held. On failure the answer (401) is written and nullptr returned.
  User* authenticate(const httplib::Request& req, httplib::Response& res, AccessToken** token = nullptr);
  // 403 for a suspended employee; true when the answer was written.
  bool refuse_suspended(const User& user, httplib::Response& res);
};

void register_auth_routes(Context& ctx);
void register_device_routes(Context& ctx);
void register_policy_routes(Context& ctx);
void register_project_routes(Context& ctx);
void register_telemetry_routes(Context& ctx);
void register_storage_routes(Context& ctx);
void register_update_routes(Context& ctx);
void register_control_routes(Context& ctx, DevServer& server);
void register_page_routes(Context& ctx);

// Shared between the device page and the control surface.
bool decide_link(Context& ctx, const std::string& user_code, LinkDecision decision, const std::string& email);
// Issues a device session (access + refresh token) for `user`, registering `info` as a device.
json issue_device_tokens(Context& ctx, const User& user, const json& info);
// The config answer for one employee (policy, version, acknowledgement state).
json config_answer(const State& st, const User& user);
// Limit usage computed from received slots (null when no limit applies).
json computed_limit(const State& st, const User& user, int64_t now);
// A pending upload's signature over everything the storage PUT must match.
std::string storage_signature(const Context& ctx, const std::string& key, int64_t expires_s,
                              const std::map<std::string, std::string>& required_headers);

}  // namespace vantore::devserver::detail
