// The HTTP client without a server: where an address leads (host, port, origin, loopback),
// and the roots it trusts.
#include "core/net/http.hpp"

#include "core/base/fs.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace http::detail {
// Without extern a namespace-scope const has internal linkage: this line would define an empty
// view of its own instead of naming the one linked in.
extern const std::string_view kWebRoots;
}

namespace {

TEST(HttpUrl, PartsThatDecideWhereARequestGoes) {
  struct Case {
    const char* text;
    const char* want;  // "scheme host port user loopback", or "error"
  };
  // A port left out becomes 443 for https and 80 for http. The scheme comes out in lower case, the
  // host as typed. 99999 is refused because a port ends at 65535. The literal with \xC8\xCD is
  // split in two because a hex escape takes in every hex digit after it, so the 7 would become
  // part of it.
  const Case cases[] = {
      {"https://portal.example.it", "https portal.example.it 443 - remote"},
      {"HTTPS://Portal.Example.IT:8443/v1", "https Portal.Example.IT 8443 - remote"},
      {"http://localhost", "http localhost 80 - loopback"},
      {"HTTP://LOCALHOST:8080", "http LOCALHOST 8080 - loopback"},
      {"http://127.0.0.1:9/x", "http 127.0.0.1 9 - loopback"},
      {"http://[::1]:8080/", "http [::1] 8080 - loopback"},
      // User information is not the host: these lead elsewhere.
      {"http://localhost:x@portal.example", "http portal.example 80 user remote"},
      {"http://127.0.0.1:80@portal.example/v1", "http portal.example 80 user remote"},
      {"http://localhost@127.0.0.1", "http 127.0.0.1 80 user loopback"},
      {"http://127.0.0.2", "http 127.0.0.2 80 - remote"},
      {"http://localhost.example", "http localhost.example 80 - remote"},
      {"ftp://portal.example.it", "error"},
      {"file:///etc/passwd", "error"},
      {"portal.example.it", "error"},
      {"https://", "error"},
      {"http://localhost:99999", "error"},
      {"https://portal example", "error"},
      {"http://\xC8\xCD"
       "7.0..ee/v1",
       "error"},  // a host that is not text
      {"https://portal.example\xFF/", "error"},
      {"http://localhost\u00A0x/", "error"},       // nor one with white space
      {"https://portal\u0085.example/", "error"},  // or a control character
  };
  for (const Case& c : cases) {
    auto u = http::parse_url(c.text);
    std::string got = "error";
    if (u)
      got = u->scheme + " " + u->host + " " + std::to_string(u->port) + " " +
            (u->has_user ? "user" : "-") + " " + (u->is_loopback() ? "loopback" : "remote");
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(HttpUrl, SameOrigin) {
  const auto url = [](const char* t) { return http::parse_url(t).value(); };
  // Path, query and the case of the host don't count, and a written 443 equals the port https
  // implies.
  EXPECT_TRUE(url("https://p.example/a").same_origin(url("https://P.EXAMPLE:443/b?c")));
  EXPECT_FALSE(url("https://p.example").same_origin(url("http://p.example")));
  EXPECT_FALSE(url("https://p.example").same_origin(url("https://p.example:8443")));
  EXPECT_FALSE(url("https://p.example").same_origin(url("https://q.p.example")));
  // Hosts are compared as text: both are loopback, yet they are two origins.
  EXPECT_FALSE(url("http://localhost:1").same_origin(url("http://127.0.0.1:1")));
}

TEST(HttpRoots, EveryCertificateOfTheMozillaBundleIsCompiledIn) {
  std::size_t files = 0;
  // A directory that doesn't exist throws here, so the test can't pass by finding nothing.
  for (const auto& e : std::filesystem::directory_iterator("/usr/share/ca-certificates/mozilla")) {
    if (e.path().extension() != ".crt") continue;
    ++files;
    auto pem = fsutil::read_file(e.path());
    ASSERT_TRUE(pem) << e.path();
    // The whole file must occur as one run of bytes, so even a changed line ending fails.
    EXPECT_NE(http::detail::kWebRoots.find(*pem), std::string_view::npos) << e.path();
  }
  // With an empty directory the loop checks nothing; this keeps that from passing.
  EXPECT_GT(files, 100u);
  std::size_t certs = 0;
  // The step past each hit matters: find would otherwise return the same position forever.
  for (std::size_t p = 0; (p = http::detail::kWebRoots.find("-----BEGIN CERTIFICATE-----", p)) !=
                          std::string_view::npos;
       ++p)
    ++certs;
  // This counts one certificate per file, so a root from elsewhere makes the numbers differ.
  EXPECT_EQ(certs, files) << "nothing but those roots";
}

}  // namespace
