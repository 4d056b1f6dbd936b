// The server's state: the demo organisation, its employees, projects and policy, and the JSON
// form in which the whole state is saved to and loaded from the --data file.

#include <algorithm>

#include "internal.h"

namespace vantore::devserver::detail {

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(User, id, name, email, role, status, timezone, password_salt,
                                                password_hash, suspended)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(AccessToken, user_id, device_row_id, expires_at, expired)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(RefreshToken, user_id, device_row_id, expires_at, revoked, rotated)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Device, id, user_id, device_id, name, platform, agent_version)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(DeviceLink, user_code, device_code_hash, device_info, expires_at_ms,
                                                status, user_id)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Policy, version, policy, requires_ack, min_agent_version, acked,
                                                counter)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Task, id, project_id, name, status)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Project, id, name, color, status, tasks, members, exhausted_budget_id)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Note, body, user_id, puts, closed)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(DeviceActivity, user_id, device_id, device_name, tracking, last_seen_ms,
                                                tracking_since_ms)

namespace {

struct DemoUser {
  const char* id;
  const char* name;
  const char* email;
  const char* password;
  const char* role;
};

// Fixed demo passwords keep the acceptance steps and the README reproducible; they only
// protect a loopback server full of made-up data.
constexpr DemoUser kDemoUsers[] = {
    {"usr-ada-0001", "Ada Lovelace", "ada@example.com", "ada-demo-1815", "MANAGER"},
    {"usr-grace-0002", "Grace Hopper", "grace@example.com", "grace-demo-1906", "EMPLOYEE"},
    {"usr-alan-0003", "Alan Turing", "alan@example.com", "alan-demo-1912", "EMPLOYEE"},
};

json default_policy() {
  return {{"trackingEnabled", true},
          {"screenshotsPerSlot", 2},
          {"screenshotsPerSlotMin", 1},
          {"screenshotBlur", false},
          {"idleTimeoutSeconds", 300},
          {"recordActivity", true},
          {"appTracking", "APPS_AND_SITES"},
          {"captureWindowTitles", true},
          {"requireTask", false},
          {"privateApps", {"1Password", "Bitwarden", "KeePass", "KeePassXC", "title:*online banking*"}},
          {"dailyLimitSeconds", nullptr},
          {"weeklyLimitSeconds", nullptr},
          {"siteDetail", "DOMAIN"}};
}

}  // namespace

void load_demo(State& st, std::vector<DemoAccount>& accounts) {
  st = State{};
  accounts.clear();
  st.org_id = "org-demo-0001";
  st.org_name = "Morvik Demo Ltd";
  for (const auto& d : kDemoUsers) {
    User u;
    u.id = d.id;
    u.name = d.name;
    u.email = d.email;
    u.role = d.role;
    u.password_salt = random_hex(16);
    u.password_hash = pbkdf2_hex(d.password, u.password_salt);
    st.users.push_back(u);
    accounts.push_back({d.id, d.email, d.password, d.name});
  }
  const std::vector<std::string> everyone = {kDemoUsers[0].id, kDemoUsers[1].id, kDemoUsers[2].id};
  st.projects = {
      {"prj-website",
       "Website relaunch",
       "#2f80ed",
       "ACTIVE",
       {{"tsk-web-design", "prj-website", "Design review", "OPEN"},
        {"tsk-web-copy", "prj-website", "Landing page copy", "OPEN"},
        {"tsk-web-seo", "prj-website", "SEO audit", "OPEN"}},
       everyone,
       ""},
      {"prj-mobile",
       "Mobile app",
       "#27ae60",
       "ACTIVE",
       {{"tsk-mob-login", "prj-mobile", "Login screen", "OPEN"},
        {"tsk-mob-push", "prj-mobile", "Push notifications", "OPEN"}},
       {kDemoUsers[0].id, kDemoUsers[1].id},
       ""},
      {"prj-internal", "Internal tools", "#9b51e0", "ACTIVE", {}, everyone, ""},
      {"prj-legacy",
       "Legacy CRM",
       "#828282",
       "ARCHIVED",
       {{"tsk-legacy-fix", "prj-legacy", "Bug fixes", "OPEN"}},
       everyone,
       ""},
  };
  st.policy.version = "2026.1";
  st.policy.policy = default_policy();
  st.policy.requires_ack = true;
}

json save_state(const State& st) {
  json objects = json::object();
  for (const auto& [key, o] : st.objects) {
    objects[key] = {
        {"bytes", base64_encode(o.bytes)}, {"contentType", o.content_type},   {"userId", o.user_id},
        {"intervalId", o.interval_id},     {"screenshotId", o.screenshot_id}, {"storedAtMs", o.stored_at_ms}};
  }
  return {{"format", 1},
          {"orgId", st.org_id},
          {"orgName", st.org_name},
          {"users", st.users},
          {"access", st.access},
          {"refresh", st.refresh},
          {"devices", st.devices},
          {"links", st.links},
          {"policy", st.policy},
          {"projects", st.projects},
          {"objects", objects},
          {"intervals", st.intervals},
          {"intervalOwner", st.interval_owner},
          {"heartbeats", st.heartbeats},
          {"notes", st.notes},
          {"activity", st.activity},
          {"nextId", st.next_id}};
}

void load_state(State& st, const json& j) {
  if (!j.is_object() || j.value("format", 0) != 1) throw std::runtime_error("not a dev server state file");
  State out;
  out.org_id = j.at("orgId").get<std::string>();
  out.org_name = j.at("orgName").get<std::string>();
  j.at("users").get_to(out.users);
  j.at("access").get_to(out.access);
  j.at("refresh").get_to(out.refresh);
  j.at("devices").get_to(out.devices);
  j.at("links").get_to(out.links);
  j.at("policy").get_to(out.policy);
  j.at("projects").get_to(out.projects);
  for (const auto& [key, o] : j.at("objects").items()) {
    StoredObject so;
    auto bytes = base64_decode(o.at("bytes").get<std::string>());
    if (!bytes) throw std::runtime_error("stored object " + key + " is not base64");
    so.bytes = *bytes;
    so.content_type = o.at("contentType").get<std::string>();
    so.user_id = o.at("userId").get<std::string>();
    so.interval_id = o.at("intervalId").get<std::string>();
    so.screenshot_id = o.at("screenshotId").get<std::string>();
    so.stored_at_ms = o.at("storedAtMs").get<int64_t>();
    out.objects[key] = std::move(so);
  }
  j.at("intervals").get_to(out.intervals);
  j.at("intervalOwner").get_to(out.interval_owner);
  j.at("heartbeats").get_to(out.heartbeats);
  j.at("notes").get_to(out.notes);
  j.at("activity").get_to(out.activity);
  out.next_id = j.at("nextId").get<int>();
  // Steering set by tests is not part of the file; keep what the running server has.
  out.heartbeat_fields = st.heartbeat_fields;
  out.features = st.features;
  out.update = st.update;
  out.link_interval_s = st.link_interval_s;
  out.link_expires_s = st.link_expires_s;
  st = std::move(out);
}

const User* find_user_by_email(const State& st, const std::string& email) {
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  auto wanted = lower(email);
  for (const auto& u : st.users) {
    if (lower(u.email) == wanted) return &u;
  }
  return nullptr;
}

User* find_user(State& st, const std::string& id) {
  for (auto& u : st.users) {
    if (u.id == id) return &u;
  }
  return nullptr;
}

Project* find_project(State& st, const std::string& id) {
  for (auto& p : st.projects) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

bool is_member(const Project& project, const std::string& user_id) {
  return std::find(project.members.begin(), project.members.end(), user_id) != project.members.end();
}

json auth_user_json(const State& st, const User& u) {
  return {{"id", u.id},
          {"organizationId", st.org_id},
          {"organizationName", st.org_name},
          {"name", u.name},
          {"email", u.email},
          {"role", u.role},
          {"status", u.suspended ? "SUSPENDED" : u.status},
          {"timezone", u.timezone}};
}

std::string new_id(State& st, const std::string& prefix) {
  return prefix + "-" + std::to_string(st.next_id++) + "-" + random_hex(4);
}

}  // namespace vantore::devserver::detail
