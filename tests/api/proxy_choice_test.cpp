#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/proxy_choice.h"
#include "api/winhttp_proxy.h"

namespace vantore::api {
namespace {

TEST(ProxyFromList, TakesTheFirstEntryLibcurlCanUse) {
  struct Case {
    std::vector<std::string> candidates;
    std::string expected;  // empty: direct
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{"direct://"}, ""},
      {{"http://proxy.example:3128", "direct://"}, "http://proxy.example:3128"},
      {{"direct://", "http://proxy.example:3128"}, ""},
      {{"http://al%20ice:p%40ss@127.0.0.1:3128"}, "http://al%20ice:p%40ss@127.0.0.1:3128"},
      {{"wpad://", "pac+http://config.example/proxy.pac", "socks://socks.example:1080"}, "socks5://socks.example:1080"},
      {{"ftp://ftp-proxy.example:21", "https://secure-proxy.example:443"}, "https://secure-proxy.example:443"},
      {{"socks4a://s:1080"}, "socks4a://s:1080"},
      {{"socks5h://s:1080"}, "socks5h://s:1080"},
      {{"HTTP://PROXY:8080"}, "HTTP://PROXY:8080"},
      {{"ftp://ftp-proxy.example:21"}, ""},
      {{"not a proxy"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.candidates));
    EXPECT_EQ(proxy_from_list(c.candidates), c.expected);
  }
}

TEST(ProxyFromWinHttp, PicksTheEntryForTheRequestSchemeAndHonoursTheBypassList) {
  struct Case {
    std::string url;
    std::string proxies;
    std::string bypass;
    std::string expected;  // empty: direct
  };
  const std::vector<Case> cases = {
      // One proxy for every scheme; a missing port is WinHTTP's 80, not libcurl's 1080.
      {"https://vantore.example/api/v1/auth/me", "proxy.corp:8080", "", "http://proxy.corp:8080"},
      {"http://vantore.example/", "proxy.corp", "", "http://proxy.corp:80"},
      {"https://vantore.example/", "http://proxy.corp:3128/", "", "http://proxy.corp:3128"},
      {"https://vantore.example/", "https://secure.corp", "", "https://secure.corp:443"},
      // Per-scheme entries: the request's scheme first, then a general entry, then SOCKS.
      {"https://vantore.example/", "http=web.corp:80;https=tls.corp:443", "", "http://tls.corp:443"},
      {"http://vantore.example/", "http=web.corp:80;https=tls.corp:443", "", "http://web.corp:80"},
      {"https://vantore.example/", "http=web.corp:80 ftp=ftp.corp:21", "", ""},
      {"https://vantore.example/", "ftp=ftp.corp:21;socks=socks.corp", "", "socks4://socks.corp:1080"},
      {"https://vantore.example/", "HTTPS=Tls.Corp:8443;general.corp:3128", "", "http://tls.corp:8443"},
      {"https://vantore.example/", "socks=socks.corp:1081;general.corp:3128", "", "http://general.corp:3128"},
      {"https://vantore.example/", "[fd00::1]:3128", "", "http://[fd00::1]:3128"},
      {"https://vantore.example/", "", "", ""},
      {"https://vantore.example/", " ; ", "", ""},
      // Bypass: <local> for dotless names, wildcards, schemes and ports, case-insensitive.
      {"http://intranet:8080/x", "proxy.corp:8080", "<local>", ""},
      {"http://intranet.corp/x", "proxy.corp:8080", "<local>", "http://proxy.corp:8080"},
      {"https://a.b.corp.example/", "proxy.corp:8080", "*.corp.example", ""},
      {"https://corp.example/", "proxy.corp:8080", "*.corp.example", "http://proxy.corp:8080"},
      {"http://10.1.2.3:80/", "proxy.corp:8080", "192.168.*;10.*", ""},
      {"https://VANTORE.example/", "proxy.corp:8080", "vantore.EXAMPLE", ""},
      {"https://vantore.example/", "proxy.corp:8080", "vantore.example:8443", "http://proxy.corp:8080"},
      {"https://vantore.example:8443/", "proxy.corp:8080", "vantore.example:8443", ""},
      {"https://vantore.example/", "proxy.corp:8080", "https://vantore.example", ""},
      {"https://vantore.example/", "proxy.corp:8080", "http://vantore.example", "http://proxy.corp:8080"},
      {"https://vantore.example/", "proxy.corp:8080", "other.example vantore.*", ""},
      {"http://[::1]:8080/", "proxy.corp:8080", "<local>", "http://proxy.corp:8080"},
      {"http://[::1]:8080/", "proxy.corp:8080", "[::1]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " | " + c.proxies + " | " + c.bypass);
    EXPECT_EQ(proxy_from_winhttp(c.url, c.proxies, c.bypass), c.expected);
  }
}

}  // namespace
}  // namespace vantore::api
