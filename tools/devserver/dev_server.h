#pragma once
// A local stand-in for the organisation's Vantore server: every endpoint the agent calls,
// demo data, a storage endpoint for presigned uploads, a page that shows what arrived, and
// a control surface that lets tests script answers and read back what was received.
// Runs as the program `vantore-devserver` or in-process from tests.
//
// Every control method below has an HTTP twin under "/__control/..." (see control.cpp), so
// tests in other languages (the page's browser tests) can steer the same server.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantore::devserver {

struct Options {
  int port = 0;  // 0: any free loopback port
  std::string host = "127.0.0.1";
  std::optional<std::string> data_file;  // state saved here when set
  bool log_requests = false;             // one line per request on stderr (method, path, status)
};

// One scripted answer for the next call of an endpoint.
struct ScriptedAnswer {
  int status = 200;
  std::string body;  // JSON text (or anything) sent as is
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // wait before answering
  bool drop_connection = false;        // close the socket without an answer
};

// A proxy's or load balancer's own error page (HTML, not the API's JSON error object), as
// such a machine in front of the server answers when it cannot or will not pass a request on.
ScriptedAnswer proxy_error_page(int status);

// A request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string path;   // without the query string
  std::string query;  // raw query string, may be empty
  std::multimap<std::string, std::string> headers;
  std::string body;
};

// A demo employee. The password is only ever handed out here and on the program's start-up
// banner; the server itself keeps a salted hash.
struct DemoAccount {
  std::string user_id;
  std::string email;
  std::string password;
  std::string name;
};

// What the server refuses as the real one does: API calls without the agent's User-Agent
// ("VantoreDesktop/…", 400 "UNSUPPORTED_CLIENT"), JSON bodies not declared as application/json
// (415), slot records whose seconds do not fit their window, that cross a 600-second slot
// boundary, keep more idle time than they have, carry negative application or site figures,
// list screenshots stored for another slot or with a size of 0, and notes whose source is not
// "TRACKER" (422 or 400 with the API's error object).

// Server abilities that a real deployment may lack; each off-switch makes the endpoint answer
// 404, which the agent reads as "this server has no such feature".
struct Features {
  bool device_sessions = true;           // POST /agent/devices/register
  bool browser_sign_in = true;           // POST /agent/devices/authorize and /token
  bool policies = true;                  // GET /agent/config, POST /agent/config/ack
  bool refresh_rotation = true;          // a renewal hands out a new refresh token and retires the old one
  bool presign_required_headers = true;  // presign answers carry requiredHeaders (else none)
};

// Fixed members of the heartbeat answer. An empty optional means "computed by the server" (drift
// from the client's clock, limit usage from received slots, elsewhere from other devices'
// heartbeats); a value, including JSON null, is sent as given.
struct HeartbeatFields {
  std::optional<nlohmann::json> limit;  // LimitStatus object or null
  std::optional<int64_t> limit_remaining_seconds;
  std::optional<nlohmann::json> budget_stop;         // {projectId, budgetId} or null
  std::optional<nlohmann::json> tracking_elsewhere;  // {since, deviceName} or null
  std::optional<int64_t> clock_drift_seconds;
  std::optional<bool> clock_drift_flagged;
  std::optional<bool> requires_acknowledgement;
  std::optional<std::string> policy_version;
};

// An agent release offered by the update address.
struct UpdateRelease {
  std::string version;    // offered when newer than the caller's version
  std::string signature;  // handed out as given (the server cannot sign)
  std::string notes;
  std::string pub_date;  // RFC 3339; empty: left out
  std::string file_name = "vantore-update.bin";
  std::string package;  // the bytes served at "/updates/<file_name>"
  std::string target;   // empty: any operating system
  std::string arch;     // empty: any architecture
};

enum class LinkDecision { approve, deny, expire };

class DevServer {
 public:
  explicit DevServer(Options options = {});
  ~DevServer();  // stops listening and joins the server thread
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT": the server URL an employee types in.
  std::string base_url() const;

  // ---- scripting and read-back of raw traffic ----

  // The next `times` calls of METHOD PATH (path below the server root, e.g.
  // "/api/v1/auth/login") get `answer` instead of the normal behaviour. A path ending in "*"
  // matches every path with that prefix; `times` below 1 scripts every call until
  // clear_scripts(). Answers for one endpoint are used in the order they were scripted.
  // METHOD "*" scripts every method.
  void script(const std::string& method, const std::string& path, ScriptedAnswer answer, int times = 1);
  // A short outage: every call of METHOD PATH (same patterns as above) gets `answer` until
  // `duration` has passed, then the normal behaviour returns by itself.
  void script_for(const std::string& method, const std::string& path, ScriptedAnswer answer,
                  std::chrono::milliseconds duration);
  void clear_scripts();
  // Every request received so far, oldest first (control requests and the status page excluded).
  std::vector<RecordedRequest> requests() const;
  // Only the requests whose method matches (empty: any) and whose path starts with `path_prefix`.
  std::vector<RecordedRequest> requests(const std::string& method, const std::string& path_prefix) const;
  void clear_requests();
  // Back to the demo data: accounts, projects and policy as at start; tokens, devices, received
  // data, scripts, overrides and the request log are all dropped.
  void reset();

  // ---- accounts and sessions ----

  std::vector<DemoAccount> accounts() const;
  void set_features(Features features);
  // Marks access tokens expired (the next use answers 401 "TOKEN_EXPIRED"): every token, or only
  // those of the employee with this e-mail. Answers how many were marked.
  int expire_access_tokens(const std::optional<std::string>& email = std::nullopt);
  // A suspended employee gets 403 "ACCOUNT_SUSPENDED" from the policy, heartbeat, start check,
  // presign and slot endpoints.
  bool set_suspended(const std::string& email, bool suspended);

  // ---- browser device link ----

  // User codes of the links that still wait for a decision.
  std::vector<std::string> pending_device_links() const;
  // Decides the link with this user code; approving signs it in as the employee with `email`.
  // False when no pending link has the code (or, on approve, no employee has the e-mail).
  bool decide_device_link(const std::string& user_code, LinkDecision decision, const std::string& email = {});
  void set_device_link_timing(int interval_seconds, int expires_in_seconds);

  // ---- policy, limits, budgets, heartbeat ----

  std::string policy_version() const;
  nlohmann::json policy() const;
  // Replaces the policy; without a version a new one is made up. Answers the version in force.
  std::string set_policy(const nlohmann::json& policy, std::optional<std::string> version = std::nullopt);
  void set_requires_acknowledgement(bool required);
  void set_min_agent_version(std::optional<std::string> version);
  // Daily and weekly limits (null: none) in the policy; a changed policy gets a new version.
  std::string set_limits(std::optional<int64_t> daily_seconds, std::optional<int64_t> weekly_seconds);
  // A project whose budget is used up: start checks answer 409 "BUDGET_EXHAUSTED" and heartbeats
  // on it carry budgetStop. An empty budget id clears it.
  bool set_budget_exhausted(const std::string& project_id, const std::string& budget_id);
  void set_heartbeat_fields(HeartbeatFields fields);
  void clear_heartbeat_fields();

  // ---- received data, parsed ----

  std::vector<nlohmann::json> intervals() const;   // accepted slot records, in arrival order
  std::vector<nlohmann::json> heartbeats() const;  // heartbeat bodies, with "userId" added
  // Current notes, each the last body PUT with "noteId", "userId" and "puts" (count) added.
  std::vector<nlohmann::json> notes() const;
  // Objects in storage: key, screenshotId, intervalId, userId, sizeBytes, contentType, storedAt.
  std::vector<nlohmann::json> screenshots() const;
  std::optional<std::string> stored_object(const std::string& key) const;
  // Every later PUT of this note answers 410 "NOTE_CLOSED".
  void close_note(const std::string& note_id);

  // ---- updates ----

  void set_update(UpdateRelease release);
  void clear_update();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantore::devserver
