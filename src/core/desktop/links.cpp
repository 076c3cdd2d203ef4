// Call links (tel:, callto:, sip:) from the launch, from the running desktop and from a
// second start, all handed to the page as "dial-request".
#include "core/desktop/links.hpp"

#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/desktop/shell.hpp"
#include "core/desktop/window.hpp"

#include <thread>

namespace links {

// Links reach the page through handle_links, which drops those without a known scheme and shows
// the window before each event. Start-up links come in after a delay, links from the running
// desktop directly, and those of a second start after its program path is removed. The remaining
// functions pick URLs out of launch arguments and carry a second start's arguments as JSON.
bool accepted(std::string_view link) {
  for (std::string_view scheme : kSchemes) {
    // The size test keeps the index in range: "tel" is refused, "tel:" passes, and "telx:1" fails
    // because index 3 is not a colon.
    if (link.size() > scheme.size() && link[scheme.size()] == ':' &&
        text::starts_with_ascii_ci(link, scheme))
      return true;
  }
  return false;
}

void handle_links(Shell& shell, const std::vector<std::string>& links) {
  for (const auto& link : links) {
    if (!accepted(link)) continue;
    window::show_main(shell);
    shell.emit("dial-request", json::Value(link));
  }
}

void on_link_opened(Shell& shell, const std::vector<std::string>& urls) {
  handle_links(shell, urls);
}

void launch_links(Shell& shell, const std::vector<std::string>& links,
                  std::chrono::milliseconds delay) {
  // Blocks the calling thread for the whole delay, so this must not run on the event loop.
  std::this_thread::sleep_for(delay);
  handle_links(shell, links);
}

void on_second_instance(Shell& shell, const std::vector<std::string>& args, std::string_view) {
  window::show_main(shell);
  // Also covers an empty list, for which begin() + 1 would be invalid.
  if (args.size() <= 1) return;
  handle_links(shell, std::vector<std::string>(args.begin() + 1, args.end()));
}

namespace {

// RFC 3986 scheme: a letter, then letters, digits, '+', '-' or '.'.
std::size_t scheme_length(std::string_view s) {
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (s.empty() || !alpha(s[0])) return 0;
  std::size_t i = 1;
  while (i < s.size() &&
         (alpha(s[i]) || (s[i] >= '0' && s[i] <= '9') || s[i] == '+' || s[i] == '-' || s[i] == '.'))
    ++i;
  // Without the colon there is no scheme: "tel:12" gives 3, "tel12" gives 0. A path such as "C:\x"
  // gives 1 and passes here, but accepted() later drops it.
  return i < s.size() && s[i] == ':' ? i : 0;
}

}  // namespace

std::vector<std::string> launch_link_texts(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    const std::size_t n = scheme_length(a);
    if (n == 0) continue;
    // Only the scheme changes case: "SIP:Bob@Host" becomes "sip:Bob@Host".
    out.push_back(text::ascii_lower(std::string_view(a).substr(0, n)) + a.substr(n));
  }
  return out;
}

std::string encode_hand_over(const HandOver& h) {
  json::Ordered v;
  v["args"] = h.args;
  v["cwd"] = h.cwd;
  return json::dump(v) + "\n";
}

std::expected<HandOver, std::string> decode_hand_over(std::string_view line) {
  const json::RecordSpec<HandOver> spec{
      "HandOver",
      {json::field<HandOver>(
           "args", &HandOver::args,
           [](const json::Node& n) { return json::read_vec<std::string>(n, json::read_string); }),
       json::field<HandOver>("cwd", &HandOver::cwd, json::read_string, json::Missing::Default)},
      false};
  auto r = json::read_text<HandOver>(
      line, [&](const json::Node& n) { return json::read_record(n, spec); });
  if (!r) return std::unexpected(r.error().display());
  return *r;
}

}  // namespace links
