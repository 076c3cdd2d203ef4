// Call links and the second start's hand-over line: links reach the page exactly as given,
// only with the program's schemes, the dialling rule makes a clean SIP address of what it
// takes, and the hand-over reads back what it wrote.
#include "core/desktop/links.hpp"
#include "core/accounts/account.hpp"
#include "core/base/text.hpp"

#include <optional>
#include <string_view>

#include "fuzz.hpp"
#include "support/recording_shell.hpp"

namespace {

bool clean_uri(const std::string& uri) {
  if (!uri.starts_with("sip:") && !uri.starts_with("sips:")) return false;
  if (uri.size() > account::kMaxDialUri) return false;
  std::size_t at = 0;
  while (at < uri.size()) {
    const char32_t c = text::next_code_point(uri, at);
    if (text::is_white_space(c) || c == '"' || c == '<' || c == '>' || c == '?') return false;
  }
  // Decoded as the SIP stack decodes it: no control character, and no parameter named maddr.
  const auto decode = [](std::string_view s) -> std::optional<std::string> {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '%') {
        out += s[i];
        continue;
      }
      if (i + 2 >= s.size()) return std::nullopt;
      const std::string hex(s.substr(i + 1, 2));
      if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
      out += static_cast<char>(std::stoi(hex, nullptr, 16));
      i += 2;
    }
    return out;
  };
  const auto decoded = decode(uri);
  if (!decoded) return false;
  for (unsigned char c : *decoded)
    if (c < 0x20 || c == 0x7f) return false;
  for (auto p = uri.find(';'); p != std::string::npos; p = uri.find(';', p + 1)) {
    const std::string_view rest = std::string_view(uri).substr(p + 1);
    const auto name = decode(rest.substr(0, rest.find_first_of("=;@")));
    if (name && text::ascii_lower(*name) == "maddr") return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);

  if (auto h = links::decode_hand_over(bytes)) {
    std::string line = links::encode_hand_over(*h);
    FUZZ_CHECK(line.ends_with("\n"));
    line.pop_back();
    auto again = links::decode_hand_over(line);
    FUZZ_CHECK(again && *again == *h);
  }

  // The input as an argument list: pieces between NUL bytes.
  std::vector<std::string> args;
  for (std::size_t start = 0;;) {
    const auto end = bytes.find('\0', start);
    args.emplace_back(bytes.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  for (const auto& t : links::launch_link_texts(args)) FUZZ_CHECK(t.find(':') != std::string::npos);

  test_support::RecordingShell shell;
  links::on_second_instance(shell, args, "/");
  std::vector<std::string> want;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (links::accepted(args[i])) want.push_back(args[i]);
  const auto sent = shell.events_named("dial-request");
  FUZZ_CHECK(sent.size() == want.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    FUZZ_CHECK(sent[i].payload == json::Value(want[i]));
    if (auto uri = account::dial_uri(want[i], "pbx.example.it")) FUZZ_CHECK(clean_uri(*uri));
  }
  for (const auto& a : args)
    if (auto uri = account::dial_uri(a, "pbx.example.it")) FUZZ_CHECK(clean_uri(*uri));
  return 0;
}
