// The proxy choice end to end: a real proxy (tinyproxy) between the client and the dev server,
// named by the desktop's settings (a GNOME session's dconf database, read by libproxy) or by
// the environment. A request proves its road by the proxy's Via header at the dev server.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/api_client.h"
#include "api/auth.h"
#include "api/storage_upload.h"
#include "dev_server.h"
#include "file_io.h"
#include "temp_dir.h"
#include "test_http_server.h"
#include "test_proxy_server.h"

extern char** environ;

namespace vantore::api {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vantore::testing::read_file;
using vantore::testing::TempDir;
using vantore::testing::TestProxyServer;

const TestProxyServer::Credentials kProxyLogin{"alice", "s3cret"};

// The variables by which the environment names a proxy or exempts hosts from one.
const std::vector<std::string> kProxyVariables = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                                  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

int run(const std::vector<std::string>& args, const std::vector<std::string>& environment,
        const std::filesystem::path& output) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The desktop's proxy settings as GNOME keeps them (org.gnome.system.proxy).
struct DesktopProxy {
  int http_port = 0;  // the proxy for http:// and https:// addresses
  std::string ignore_hosts = "['localhost']";
  bool with_login = true;  // use-authentication with kProxyLogin
};

// A GNOME session of its own for a child process: DESKTOP_SESSION makes libproxy read the
// desktop's settings (through its GSettings helper), and those settings live in a dconf
// database compiled into a private configuration folder, which dconf reads without a session
// bus. The proxy variables of the test's own environment are left out.
class DesktopSession {
 public:
  explicit DesktopSession(const DesktopProxy& proxy) {
    std::filesystem::create_directories(dir_ / "keyfiles");
    std::filesystem::create_directories(dir_ / "config" / "dconf");
    std::filesystem::create_directories(dir_ / "runtime");
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    {
      std::ofstream keyfile(dir_ / "keyfiles" / "proxy");
      keyfile << "[system/proxy]\nmode='manual'\nignore-hosts=" << proxy.ignore_hosts << "\n\n";
      for (const char* scheme : {"http", "https"}) {
        keyfile << "[system/proxy/" << scheme << "]\nhost='127.0.0.1'\nport=" << proxy.http_port << "\n";
        if (proxy.with_login && std::string_view(scheme) == "http") {
          keyfile << "use-authentication=true\nauthentication-user='" << kProxyLogin.user
                  << "'\nauthentication-password='" << kProxyLogin.password << "'\n";
        }
        keyfile << "\n";
      }
    }
    const int compiled =
        run({"dconf", "compile", (dir_ / "config" / "dconf" / "user").string(), (dir_ / "keyfiles").string()},
            environment({}), dir_ / "dconf.out");
    if (compiled != 0) throw std::runtime_error("dconf compile failed: " + read_file(dir_ / "dconf.out"));
  }

  std::vector<std::string> environment(const std::map<std::string, std::string>& extra) const {
    const std::map<std::string, std::string> session = {
        {"DESKTOP_SESSION", "gnome"},
        {"XDG_CONFIG_HOME", (dir_ / "config").string()},
        {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
    };
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      const bool replaced = session.contains(name) || extra.contains(name) || name == "GSETTINGS_BACKEND" ||
                            name == "DCONF_PROFILE" || name == "GNOME_DESKTOP_SESSION_ID" ||
                            std::ranges::find(kProxyVariables, name) != kProxyVariables.end();
      if (!replaced) out.push_back(entry);
    }
    for (const auto& [name, value] : session) out.push_back(name + "=" + value);
    for (const auto& [name, value] : extra) out.push_back(name + "=" + value);
    return out;
  }

  // Runs the probe program in this session; its output.
  std::string probe(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra) const {
    std::vector<std::string> full = {VANTORE_PROXY_PROBE};
    full.insert(full.end(), args.begin(), args.end());
    const auto output = dir_ / ("probe-" + std::to_string(++probes_) + ".out");
    const int code = run(full, environment(extra), output);
    const std::string text = read_file(output);
    EXPECT_EQ(code, 0) << text;
    return text;
  }

 private:
  TempDir dir_;
  mutable int probes_ = 0;
};

std::optional<std::string> via_header(const devserver::RecordedRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (name.size() == 3 && (name[0] == 'V' || name[0] == 'v') && (name[1] == 'i' || name[1] == 'I') &&
        (name[2] == 'a' || name[2] == 'A'))
      return value;
  }
  return std::nullopt;
}

TEST(SystemProxy, DesktopSettingsCarryApiCallsAndStoragePutsAndTheEnvironmentComesFirst) {
  devserver::DevServer server;
  TestProxyServer proxy(kProxyLogin);
  const int closed_port = vantore::testing::unused_port();
  const std::string proxy_with_login =
      "http://" + kProxyLogin.user + ":" + kProxyLogin.password + "@127.0.0.1:" + std::to_string(proxy.port());
  const std::string direct_base = "http://127.0.0.1:" + std::to_string(server.port());
  const std::string localhost_base = "http://localhost:" + std::to_string(server.port());

  struct Scenario {
    std::string tag;
    int desktop_proxy_port;
    std::map<std::string, std::string> environment;
    std::string base;
    bool through_proxy;
  };
  const std::vector<Scenario> scenarios = {
      // The desktop's proxy, with its login, carries the request.
      {"desktop", proxy.port(), {}, direct_base, true},
      // A host in the desktop's ignore-hosts goes direct.
      {"ignored", proxy.port(), {}, localhost_base, false},
      // The environment's proxy wins over the desktop's (which leads nowhere here).
      {"environment", closed_port, {{"http_proxy", proxy_with_login}}, direct_base, true},
      // The environment's no_proxy exempts a host from the desktop's proxy as well.
      {"no-proxy", proxy.port(), {{"no_proxy", "127.0.0.1"}}, direct_base, false},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.tag);
    DesktopSession session(DesktopProxy{s.desktop_proxy_port});
    const std::string get = session.probe({"get", s.base, s.tag}, s.environment);
    const std::string put = session.probe({"put", s.base + "/storage/probe-" + s.tag}, s.environment);
    // The dev server answered both (401 without a token; 403 for a PUT it never signed).
    EXPECT_EQ(get, "answered 401\n");
    EXPECT_EQ(put, "answered 403\n");

    const auto gets = server.requests("GET", "/api/v1/auth/me");
    const auto me = std::ranges::find(gets, "probe=" + s.tag, &devserver::RecordedRequest::query);
    ASSERT_NE(me, gets.end());
    const auto puts = server.requests("PUT", "/storage/probe-" + s.tag);
    ASSERT_EQ(puts.size(), 1u);
    for (const auto* request : {&*me, &puts.front()}) {
      SCOPED_TRACE(request->method);
      if (s.through_proxy) {
        EXPECT_THAT(via_header(*request).value_or("none"), HasSubstr(TestProxyServer::kViaName));
      } else {
        EXPECT_EQ(via_header(*request), std::nullopt);
      }
    }
    if (s.through_proxy) {
      EXPECT_THAT(proxy.log(), HasSubstr("/api/v1/auth/me?probe=" + s.tag));
      EXPECT_THAT(proxy.log(), HasSubstr("/storage/probe-" + s.tag));
    } else {
      EXPECT_THAT(proxy.log(), Not(HasSubstr("probe=" + s.tag)));
    }
  }
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::string>& values) {
    for (const auto& name : kProxyVariables) save_and_set(name, std::nullopt);
    for (const auto& [name, value] : values) save_and_set(name, value);
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_)
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  }

 private:
  void save_and_set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(SystemProxy, TransportTextsNeverCarryTheProxyLogin) {
  const std::string target = "http://127.0.0.1:" + std::to_string(vantore::testing::unused_port());
  const std::vector<std::string> proxies = {
      "bogus://alice:s3cret@127.0.0.1:9",  // a scheme libcurl does not know
      "http://alice:s3cret@[zz",           // a proxy address libcurl cannot read
      "alice:s3cret@[zz",                  // the same without a scheme
  };
  for (const auto& value : proxies) {
    SCOPED_TRACE(value);
    ScopedEnvironment environment({{"http_proxy", value}});
    ApiClient client(target, std::make_shared<TokenCell>(std::nullopt));
    auto me = client.get_json<MeResponse>("/auth/me");
    ASSERT_FALSE(me);
    ASSERT_TRUE(me.error().is_offline()) << to_string(me.error());
    EXPECT_THAT(to_string(me.error()), Not(HasSubstr("s3cret")));
    EXPECT_THAT(to_string(me.error()), Not(HasSubstr("alice")));

    auto put = put_to_storage(target + "/storage/k", {}, "x");
    ASSERT_FALSE(put);
    EXPECT_THAT(to_string(put.error()), Not(HasSubstr("s3cret")));
  }
}

}  // namespace
}  // namespace vantore::api
