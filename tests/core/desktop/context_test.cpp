// The served page: which request paths map to files, their types, and the policy tag.
#include "core/desktop/context.hpp"

#include <gtest/gtest.h>

namespace {

// Pins down three text functions behind the served page: the request path that names a page file,
// the media type chosen from a file name, and the policy tag put into the HTML. Each takes text
// and is checked through its return value, so the tests share no state and need no order. A path
// that may not be served is expected as an empty optional, not as an error or an empty name.
TEST(Context, RequestPathsStayInsideThePage) {
  const struct {
    const char* path;
    std::optional<std::string> file;
  } cases[] = {
      {"/", "index.html"},           {"", "index.html"},
      {"/index.html", "index.html"}, {"/assets/orbisten-logo.png", "assets/orbisten-logo.png"},
      {"/../secret", std::nullopt},  {"/assets/../../x", std::nullopt},
      {"/a//b", std::nullopt},       {"/assets/", std::nullopt},
      {"/./app.js", std::nullopt},   {"/a\\b", std::nullopt},
      {"app.js", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(context::page_file(c.path), c.file) << c.path;
}

TEST(Context, TypesByExtension) {
  // The extension is compared without regard to case, as app.JS shows, and a name without one
  // falls back to the type for plain bytes.
  EXPECT_EQ(context::mime_type("index.html"), "text/html");
  EXPECT_EQ(context::mime_type("app.JS"), "text/javascript");
  EXPECT_EQ(context::mime_type("style.css"), "text/css");
  EXPECT_EQ(context::mime_type("assets/logo.png"), "image/png");
  EXPECT_EQ(context::mime_type("noext"), "application/octet-stream");
}

TEST(Context, PolicyGoesFirstIntoTheHeadUnlessThePageHasOne) {
  // Built from the constant itself, so a changed policy does not break the test; what is fixed
  // here is the tag's layout and its place.
  const std::string tag = "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                          std::string(context::kContentSecurityPolicy) + "\">";
  EXPECT_EQ(context::with_policy("<!doctype html><html><HEAD lang=x><title>t</title></head>"),
            "<!doctype html><html><HEAD lang=x>" + tag + "<title>t</title></head>");
  // "<header>" is not the head.
  EXPECT_EQ(context::with_policy("<!DOCTYPE html><body><header>h</header>"),
            "<!DOCTYPE html><head>" + tag + "</head><body><header>h</header>");
  EXPECT_EQ(context::with_policy("<p>x"), "<head>" + tag + "</head><p>x");
  const std::string own =
      "<head><meta HTTP-EQUIV=\"content-security-policy\" content=\"default-src 'none'\"></head>";
  // The attribute name and its value differ in case from the inserted tag and still count, so the
  // page comes back unchanged with its own policy.
  EXPECT_EQ(context::with_policy(own), own);
}

}  // namespace
