#include "sites/site_key.h"

#include <gtest/gtest.h>

#include "apps/text_limits.h"

namespace vantore {
namespace {

using Opt = std::optional<std::string>;

TEST(SiteKey, Table) {
  const Opt none;
  struct Case {
    std::string_view address;
    Opt domain, full_url;
  } cases[] = {
      // Scheme, user information, www., upper case, port, path with trailing slash, query, fragment.
      {"HTTPS://user:p@ss@WWW.Example.COM:8443/Docs/Guide/?q=1&r=/x#top", "example.com", "example.com/Docs/Guide"},
      {"  https://example.com  ", "example.com", "example.com"},
      {"https://example.com///", "example.com", "example.com"},
      {"example.com?q=a/b", "example.com", "example.com"},
      {"example.com#/route", "example.com", "example.com"},
      {"//cdn.example.com/lib/", "cdn.example.com", "cdn.example.com/lib"},
      {"git+ssh://host.example.com/repo", "host.example.com", "host.example.com/repo"},
      {"127.0.0.1:8000/index.html", "127.0.0.1", "127.0.0.1/index.html"},
      {"http://example.com:/x", "example.com", "example.com/x"},  // an empty port
      {"example.com:/x", none, none},                             // without "//", a colon and a non-digit make a scheme
      // Host clean-up and validity.
      {"www.example.com.", "example.com", "example.com"},
      {"www.www.example.com", "www.example.com", "www.example.com"},
      {"wwwexample.com", "wwwexample.com", "wwwexample.com"},
      {"www.com", none, none},
      {"my_host.example.com", "my_host.example.com", "my_host.example.com"},
      {"B\u00dcCHER.de/Seite", "b\u00fccher.de", "b\u00fccher.de/Seite"},
      {"http://exa mple.com", none, none},
      {"b\u00fccher\u00a0x.de", none, none},
      {"http://exa$mple.com", none, none},
      {"http://-bad.example.com", none, none},
      {"http://a..com", none, none},
      {"http://example.com:80x/", none, none},
      {"http://example.com:80:90/", none, none},
      {"https:///path", none, none},
      // localhost and single-part hosts.
      {"http://localhost:3000/app/page/", "localhost", "localhost/app/page"},
      {"localhost:3000/app", "localhost", "localhost/app"},
      {"LOCALHOST", "localhost", "localhost"},
      {"http://intranet/", none, none},
      {"intranet:8080", none, none},
      {"intranet", none, none},
      // Browser pages and other schemes.
      {"chrome://settings", "Browser page", "Browser page"},
      {"CHROME://extensions", "Browser page", "Browser page"},
      {"about:blank", "Browser page", "Browser page"},
      {"file:///home/me/a.txt", "Browser page", "Browser page"},
      {"view-source:https://example.com", "Browser page", "Browser page"},
      {"moz-extension://abc/page.html", "Browser page", "Browser page"},
      {"mailto:someone@example.com", none, none},
      {"tel:+123456", none, none},
      {"news:", none, none},
      // Search texts.
      {"how to cook rice", none, none},
      {"what is example.com", none, none},
      {"", none, none},
      {"   ", none, none},
      // Bracketed IPv6 hosts.
      {"http://[2001:DB8::1]:8080/path/", "[2001:db8::1]", "[2001:db8::1]/path"},
      {"[::1]", "[::1]", "[::1]"},
      {"http://[::ffff:127.0.0.1]/", "[::ffff:127.0.0.1]", "[::ffff:127.0.0.1]"},
      {"http://[::1", none, none},
      {"http://[::g]/", none, none},
      {"http://[::1]x/", none, none},
      {"http://[::1]:80a", none, none},
      {"http://[]/", none, none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(site_key(c.address, SiteDetail::Domain), c.domain) << c.address;
    EXPECT_EQ(site_key(c.address, SiteDetail::FullUrl), c.full_url) << c.address;
  }
}

TEST(SiteKey, ResultIsCutTo256Characters) {
  std::string path;
  for (int i = 0; i < 300; ++i) path += "\u00e9";
  auto site = site_key("https://example.com/" + path, SiteDetail::FullUrl);
  ASSERT_TRUE(site);
  EXPECT_EQ(*site, cut_chars("example.com/" + path, 256));
  EXPECT_EQ(site->size(), 12 + 2 * 244u);
}

}  // namespace
}  // namespace vantore
