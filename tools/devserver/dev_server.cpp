// The server object: listening thread, request recording, scripted answers, state file, and the
// C++ side of the control surface.

#include "dev_server.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>

#ifdef __linux__
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "internal.h"

namespace vantore::devserver {

using detail::Context;
using detail::json;

namespace {

constexpr size_t kMaxRecorded = 10000;
constexpr const char* kAgentUserAgentPrefix = "VantoreDesktop/";
constexpr const char* kMethods[] = {"GET", "POST", "PUT", "DELETE", "PATCH"};

bool is_unrecorded_path(const std::string& path) {
  return path == "/" || path.rfind("/__control", 0) == 0 || path.rfind("/__page", 0) == 0;
}

// Closes the connection that carries `req` without answering. The handler has no socket handle,
// so the connection's descriptor is found by its two ports and swapped for /dev/null: the peer
// sees the connection end, and the server's own write of the (empty) response goes nowhere.
bool drop_connection(const httplib::Request& req) {
#ifdef __linux__
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) return false;
  auto port_of = [](const sockaddr_storage& a) -> int {
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    return -1;
  };
  bool dropped = false;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* entry = ::readdir(dir)) {
      int fd = std::atoi(entry->d_name);
      if (fd <= 2 || fd == devnull || fd == ::dirfd(dir)) continue;
      sockaddr_storage local{}, peer{};
      socklen_t local_len = sizeof local, peer_len = sizeof peer;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
      if (port_of(local) == req.local_port && port_of(peer) == req.remote_port) {
        ::shutdown(fd, SHUT_RDWR);
        dropped = ::dup2(devnull, fd) >= 0;
        break;
      }
    }
    ::closedir(dir);
  }
  ::close(devnull);
  return dropped;
#else
  (void)req;
  return false;
#endif
}

void write_file_private(const std::string& path, const std::string& text) {
  const auto tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + tmp);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + tmp);
  }
  // The file holds password hashes and token hashes: owner only.
  std::filesystem::permissions(tmp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
  std::filesystem::rename(tmp, path);
}

}  // namespace

std::string Context::base_url() const { return "http://" + options.host + ":" + std::to_string(port); }

void Context::route(const std::string& method, const std::string& pattern, detail::Handler handler) {
  auto wrapped = [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    // The control surface reads back passwords and tokens that were sent; it answers only on
    // this computer even if the server was bound to a wider address.
    if (req.path.rfind("/__control", 0) == 0 && req.remote_addr != "127.0.0.1" && req.remote_addr != "::1" &&
        req.remote_addr != "::ffff:127.0.0.1") {
      detail::error_answer(res, 403, "FORBIDDEN", "The control surface answers loopback clients only.");
      return;
    }
    std::optional<ScriptedAnswer> scripted;
    if (!is_unrecorded_path(req.path)) {
      std::lock_guard lock(mu);
      RecordedRequest rec;
      rec.method = req.method;
      rec.path = req.path;
      if (auto q = req.target.find('?'); q != std::string::npos) rec.query = req.target.substr(q + 1);
      for (const auto& [k, v] : req.headers) rec.headers.emplace(k, v);
      rec.body = req.body;
      recorded.push_back(std::move(rec));
      if (recorded.size() > kMaxRecorded) recorded.pop_front();

      // An exact "METHOD path" entry first, then the longest matching "prefix*" entry.
      auto it = scripts.find(req.method + " " + req.path);
      // Outages that have run out end by themselves.
      const auto now = std::chrono::steady_clock::now();
      for (auto& [_, queue] : scripts)
        std::erase_if(queue, [now](const Script& script) { return script.until && *script.until <= now; });
      if (it == scripts.end() || it->second.empty()) {
        it = scripts.end();
        size_t best = 0;
        for (auto s = scripts.begin(); s != scripts.end(); ++s) {
          const auto& key = s->first;
          if (s->second.empty() || key.empty() || key.back() != '*') continue;
          const auto prefix = key.substr(0, key.size() - 1);
          if ((req.method + " " + req.path).rfind(prefix, 0) == 0 && prefix.size() >= best) {
            best = prefix.size();
            it = s;
          }
        }
      }
      if (it != scripts.end()) {
        auto& front = it->second.front();
        scripted = front.answer;
        if (!front.until && front.remaining > 0 && --front.remaining == 0) it->second.pop_front();
      }
    }
    if (scripted) {
      if (scripted->delay.count() > 0) std::this_thread::sleep_for(scripted->delay);
      if (scripted->drop_connection && drop_connection(req)) {
        res.status = 500;
        res.set_header("Connection", "close");
        return;
      }
      res.status = scripted->status;
      if (!scripted->body.empty() || scripted->status != 204) {
        res.set_content(scripted->body, scripted->content_type.c_str());
      }
      return;
    }
    if (detail::is_api_path(req.path) && req.get_header_value("User-Agent").rfind(kAgentUserAgentPrefix, 0) != 0) {
      detail::error_answer(res, 400, "UNSUPPORTED_CLIENT",
                           "This API answers the Vantore desktop agent only (User-Agent VantoreDesktop/<version>).");
      return;
    }
    try {
      handler(req, res);
    } catch (const std::exception& e) {
      detail::error_answer(res, 500, "INTERNAL", std::string("dev server failure: ") + e.what());
    }
  };
  if (method == "GET") http.Get(pattern, wrapped);
  else if (method == "POST") http.Post(pattern, wrapped);
  else if (method == "PUT") http.Put(pattern, wrapped);
  else if (method == "DELETE") http.Delete(pattern, wrapped);
  else if (method == "PATCH") http.Patch(pattern, wrapped);
  else throw std::invalid_argument("unsupported method " + method);
}

struct DevServer::Impl {
  Context ctx;
  std::thread listener;
  std::thread saver;
  std::mutex saver_mu;
  std::condition_variable saver_cv;
  bool stopping = false;

  void save_now() {
    if (!ctx.options.data_file) return;
    std::string text;
    {
      std::lock_guard lock(ctx.mu);
      if (!ctx.dirty) return;
      text = detail::save_state(ctx.st).dump();
      ctx.dirty = false;
    }
    try {
      write_file_private(*ctx.options.data_file, text);
    } catch (const std::exception& e) {
      std::cerr << "vantore-devserver: cannot save state: " << e.what() << "\n";
    }
  }
};

DevServer::DevServer(Options options) : impl_(std::make_unique<Impl>()) {
  Context& ctx = impl_->ctx;
  ctx.options = std::move(options);
  ctx.secret = detail::random_hex(32);
  detail::load_demo(ctx.st, ctx.accounts);
  if (ctx.options.data_file && std::filesystem::exists(*ctx.options.data_file)) {
    std::ifstream in(*ctx.options.data_file, std::ios::binary);
    auto parsed = json::parse(in, nullptr, false);
    if (parsed.is_discarded()) throw std::runtime_error("state file " + *ctx.options.data_file + " is not JSON");
    detail::load_state(ctx.st, parsed);
  }

  ctx.http.new_task_queue = [] { return new httplib::ThreadPool(16); };
  ctx.http.set_keep_alive_timeout(2);
  ctx.http.set_payload_max_length(64 * 1024 * 1024);
  if (ctx.options.log_requests) {
    // Method, path and status only: queries (storage signatures, user codes), headers and
    // bodies can carry secrets and are never logged.
    ctx.http.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
    });
  }

  detail::register_auth_routes(ctx);
  detail::register_device_routes(ctx);
  detail::register_policy_routes(ctx);
  detail::register_project_routes(ctx);
  detail::register_telemetry_routes(ctx);
  detail::register_storage_routes(ctx);
  detail::register_update_routes(ctx);
  detail::register_control_routes(ctx, *this);
  detail::register_page_routes(ctx);
  for (const char* method : kMethods) {
    ctx.route(method, ".*", [](const httplib::Request& req, httplib::Response& res) {
      detail::error_answer(res, 404, "NOT_FOUND", "No such endpoint: " + req.method + " " + req.path);
    });
  }

  if (ctx.options.port == 0) {
    ctx.port = ctx.http.bind_to_any_port(ctx.options.host);
  } else {
    ctx.port = ctx.http.bind_to_port(ctx.options.host, ctx.options.port) ? ctx.options.port : -1;
  }
  if (ctx.port <= 0) {
    throw std::runtime_error("cannot listen on " + ctx.options.host + ":" + std::to_string(ctx.options.port));
  }
  impl_->listener = std::thread([this] { impl_->ctx.http.listen_after_bind(); });
  if (ctx.options.data_file) {
    impl_->saver = std::thread([this] {
      std::unique_lock lock(impl_->saver_mu);
      while (!impl_->stopping) {
        impl_->saver_cv.wait_for(lock, std::chrono::seconds(1));
        lock.unlock();
        impl_->save_now();
        lock.lock();
      }
    });
  }
}

DevServer::~DevServer() {
  impl_->ctx.http.stop();
  if (impl_->listener.joinable()) impl_->listener.join();
  {
    std::lock_guard lock(impl_->saver_mu);
    impl_->stopping = true;
  }
  impl_->saver_cv.notify_all();
  if (impl_->saver.joinable()) impl_->saver.join();
  impl_->save_now();
}

int DevServer::port() const { return impl_->ctx.port; }

std::string DevServer::base_url() const { return impl_->ctx.base_url(); }

namespace {

// The reason texts nginx puts on its own error pages.
const char* proxy_reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Authorization Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Not Allowed";
    case 408: return "Request Time-out";
    case 413: return "Request Entity Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Temporarily Unavailable";
    case 504: return "Gateway Time-out";
    default: return "Error";
  }
}

}  // namespace

ScriptedAnswer proxy_error_page(int status) {
  const std::string line = std::to_string(status) + " " + proxy_reason(status);
  return ScriptedAnswer{.status = status,
                        .body = "<html>\r\n<head><title>" + line + "</title></head>\r\n<body>\r\n<center><h1>" + line +
                                "</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n",
                        .content_type = "text/html"};
}

void DevServer::script(const std::string& method, const std::string& path, ScriptedAnswer answer, int times) {
  std::lock_guard lock(impl_->ctx.mu);
  for (const char* m : kMethods)
    if (method == "*" || method == m)
      impl_->ctx.scripts[m + (" " + path)].push_back({answer, times < 1 ? 0 : times, {}});
}

void DevServer::script_for(const std::string& method, const std::string& path, ScriptedAnswer answer,
                           std::chrono::milliseconds duration) {
  std::lock_guard lock(impl_->ctx.mu);
  const auto until = std::chrono::steady_clock::now() + duration;
  for (const char* m : kMethods)
    if (method == "*" || method == m) impl_->ctx.scripts[m + (" " + path)].push_back({answer, 0, until});
}

void DevServer::clear_scripts() {
  std::lock_guard lock(impl_->ctx.mu);
  impl_->ctx.scripts.clear();
}

std::vector<RecordedRequest> DevServer::requests() const {
  std::lock_guard lock(impl_->ctx.mu);
  return {impl_->ctx.recorded.begin(), impl_->ctx.recorded.end()};
}

std::vector<RecordedRequest> DevServer::requests(const std::string& method, const std::string& path_prefix) const {
  std::lock_guard lock(impl_->ctx.mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->ctx.recorded) {
    if ((method.empty() || r.method == method) && r.path.rfind(path_prefix, 0) == 0) out.push_back(r);
  }
  return out;
}

void DevServer::clear_requests() {
  std::lock_guard lock(impl_->ctx.mu);
  impl_->ctx.recorded.clear();
}

void DevServer::reset() {
  auto& ctx = impl_->ctx;
  detail::State fresh;
  std::vector<DemoAccount> accounts;
  detail::load_demo(fresh, accounts);  // hashing passwords takes a moment; outside the lock
  std::lock_guard lock(ctx.mu);
  ctx.st = std::move(fresh);
  ctx.accounts = std::move(accounts);
  ctx.scripts.clear();
  ctx.recorded.clear();
  ctx.dirty = true;
}

std::vector<DemoAccount> DevServer::accounts() const {
  std::lock_guard lock(impl_->ctx.mu);
  return impl_->ctx.accounts;
}

void DevServer::set_features(Features features) {
  std::lock_guard lock(impl_->ctx.mu);
  impl_->ctx.st.features = features;
}

int DevServer::expire_access_tokens(const std::optional<std::string>& email) {
  auto& ctx = impl_->ctx;
  std::lock_guard lock(ctx.mu);
  std::string user_id;
  if (email) {
    const auto* user = detail::find_user_by_email(ctx.st, *email);
    if (user == nullptr) return 0;
    user_id = user->id;
  }
  int n = 0;
  for (auto& [_, t] : ctx.st.access) {
    if (!t.expired && (user_id.empty() || t.user_id == user_id)) {
      t.expired = true;
      ++n;
    }
  }
  ctx.dirty = ctx.dirty || n > 0;
  return n;
}

bool DevServer::set_suspended(const std::string& email, bool suspended) {
  auto& ctx = impl_->ctx;
  std::lock_guard lock(ctx.mu);
  const auto* found = detail::find_user_by_email(ctx.st, email);
  if (found == nullptr) return false;
  detail::find_user(ctx.st, found->id)->suspended = suspended;
  ctx.dirty = true;
  return true;
}

std::vector<std::string> DevServer::pending_device_links() const {
  auto& ctx = impl_->ctx;
  std::lock_guard lock(ctx.mu);
  std::vector<std::string> out;
  const auto now = detail::now_ms();
  for (const auto& [code, link] : ctx.st.links) {
    if (link.status == "PENDING" && now < link.expires_at_ms) out.push_back(code);
  }
  return out;
}

bool DevServer::decide_device_link(const std::string& user_code, LinkDecision decision, const std::string& email) {
  std::lock_guard lock(impl_->ctx.mu);
  return detail::decide_link(impl_->ctx, user_code, decision, email);
}

void DevServer::set_device_link_timing(int interval_seconds, int expires_in_seconds) {
  std::lock_guard lock(impl_->ctx.mu);
  impl_->ctx.st.link_interval_s = std::max(0, interval_seconds);
  impl_->ctx.st.link_expires_s = std::max(1, expires_in_seconds);
}

std::string DevServer::policy_version() const {
  std::lock_guard lock(impl_->ctx.mu);
  return impl_->ctx.st.policy.version;
}

nlohmann::json DevServer::policy() const {
  std::lock_guard lock(impl_->ctx.mu);
  return impl_->ctx.st.policy.policy;
}

std::string DevServer::set_policy(const nlohmann::json& policy, std::optional<std::string> version) {
  auto& ctx = impl_->ctx;
  std::lock_guard lock(ctx.mu);
  auto& p = ctx.st.policy;
  p.policy = policy;
  p.version = version ? *version : p.version + "-r" + std::to_string(++p.counter);
  ctx.dirty = true;
  return p.version;
}

void DevServer::set_requires_acknowledgement(bool required) {
  std::lock_guard lock(impl_->ctx.mu);
  impl_->ctx.st.policy.requires_ack = required;
  impl_->ctx.dirty = true;
}

void DevServer::set_min_agent_version(std::optional<std::string> version) {
  std::lock_guard lock(impl_->ctx.mu);
  impl_->ctx.st.policy.min_agent_version = version.value_or("");
  impl_->ctx.dirty = true;
}

std::string DevServer::set_limits(std::optional<int64_t> daily_seconds, std::optional<int64_t> weekly_seconds) {
  nlohmann::json p = policy();
  p["dailyLimitSeconds"] = daily_seconds ? nlohmann::json(*daily_seconds) : nlohmann::json(nullptr);
  p["weeklyLimitSeconds"] = weekly_seconds ? nlohmann::json(*weekly_seconds) : nlohmann::json(nullptr);
  return set_policy(p);
}

bool DevServer::set_budget_exhausted(const std::string& project_id, const std::string& budget_id) {
  auto& ctx = impl_->ctx;
  std::lock_guard lock(ctx.mu);
  auto* project = detail::find_project(ctx.st, project_id);
  if (project == nullptr) return false;
  project->exhausted_budget_id = budget_id;
  ctx.dirty = true;
  return true;
}

void DevServer::set_heartbeat_fields(HeartbeatFields fields) {
  std::lock_guard lock(impl_->ctx.mu);
  impl_->ctx.st.heartbeat_fields = std::move(fields);
}

void DevServer::clear_heartbeat_fields() { set_heartbeat_fields({}); }

std::vector<nlohmann::json> DevServer::intervals() const {
  std::lock_guard lock(impl_->ctx.mu);
  return impl_->ctx.st.intervals;
}

std::vector<nlohmann::json> DevServer::heartbeats() const {
  std::lock_guard lock(impl_->ctx.mu);
  return impl_->ctx.st.heartbeats;
}

std::vector<nlohmann::json> DevServer::notes() const {
  std::lock_guard lock(impl_->ctx.mu);
  std::vector<nlohmann::json> out;
  for (const auto& [id, note] : impl_->ctx.st.notes) {
    if (note.puts == 0) continue;  // closed before it ever arrived
    auto j = note.body;
    j["noteId"] = id;
    j["userId"] = note.user_id;
    j["puts"] = note.puts;
    out.push_back(std::move(j));
  }
  return out;
}

std::vector<nlohmann::json> DevServer::screenshots() const {
  std::lock_guard lock(impl_->ctx.mu);
  std::vector<nlohmann::json> out;
  for (const auto& [key, o] : impl_->ctx.st.objects) {
    out.push_back({{"key", key},
                   {"screenshotId", o.screenshot_id},
                   {"intervalId", o.interval_id},
                   {"userId", o.user_id},
                   {"sizeBytes", o.bytes.size()},
                   {"contentType", o.content_type},
                   {"storedAt", detail::rfc3339(o.stored_at_ms)}});
  }
  return out;
}

std::optional<std::string> DevServer::stored_object(const std::string& key) const {
  std::lock_guard lock(impl_->ctx.mu);
  auto it = impl_->ctx.st.objects.find(key);
  if (it == impl_->ctx.st.objects.end()) return std::nullopt;
  return it->second.bytes;
}

void DevServer::close_note(const std::string& note_id) {
  std::lock_guard lock(impl_->ctx.mu);
  impl_->ctx.st.notes[note_id].closed = true;
  impl_->ctx.dirty = true;
}

void DevServer::set_update(UpdateRelease release) {
  std::lock_guard lock(impl_->ctx.mu);
  impl_->ctx.st.update = std::move(release);
}

void DevServer::clear_update() {
  std::lock_guard lock(impl_->ctx.mu);
  impl_->ctx.st.update.reset();
}

}  // namespace vantore::devserver
