// The engine's control link, as the engine reads it: whatever arrives on the connection is cut
// into commands without a fault, only the right key opens the link, and every parameter text
// goes through the readers of the commands.
#include <sys/socket.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <iostream>

#include "account_line.hpp"
#include "audio_line.hpp"
#include "control.hpp"
#include "core/base/json.hpp"
#include "core/base/netstring.hpp"
#include "fuzz.hpp"
#include "params.hpp"

namespace {

// The link reports framing faults in the engine's log, its standard error: here that would be
// most of what the run prints.
const bool quiet = [] {
  std::cerr.rdbuf(nullptr);
  return true;
}();

// Every reader a command's parameters may meet, each with what it promises.
void read_params(const std::string& p) {
  (void)params::one(p, "x");
  if (auto pr = params::pair(p, "y")) FUZZ_CHECK(!pr->first.empty() && !pr->second.empty());
  if (auto s = params::on_off(p)) FUZZ_CHECK(!s->id.empty());
  if (auto d = params::dtmf(p))
    for (char c : d->second)
      FUZZ_CHECK(std::string_view("0123456789*#ABCD").find(c) != std::string_view::npos);
  if (auto h = params::hangup(p)) {
    FUZZ_CHECK(!h->id.empty());
    if (h->code) FUZZ_CHECK(*h->code >= 300 && *h->code <= 699);
  }
  for (bool star : {false, true})
    if (auto list = params::addresses(p, star))
      for (const auto& a : *list) FUZZ_CHECK((star && a == "*") || params::sip_uri(a));
  if (params::plain_file_name(p)) FUZZ_CHECK(p.find('/') == std::string::npos && p != "..");
  (void)audio_line::parse(p);
  // "nvua": {"line":..., "password":...}
  if (auto v = json::parse(p))
    if (const json::Node* line = v->find("line"); line && line->is_string())
      if (auto l = account_line::parse(line->string)) FUZZ_CHECK(l->aor.starts_with("sip"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  (void)quiet;
  FuzzedDataProvider in(data, size);
  // Most inputs open with the right key, so that the commands after it are read as well.
  const bool authenticated = in.ConsumeBool();
  std::string stream = in.ConsumeRemainingBytesAsString();
  if (authenticated)
    stream = netstring::encode(R"({"command":"auth","params":"k","token":"t0"})") + stream;

  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  // The input fits the socket's buffer (libFuzzer's inputs are small): write it all, then end.
  std::size_t off = 0;
  while (off < stream.size()) {
    const ssize_t n = ::send(sv[0], stream.data() + off, stream.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  ::shutdown(sv[0], SHUT_WR);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  auto link = control::Link::accept(sv[1], "", deadline);
  FUZZ_CHECK(link);
  auto auth = link->authenticate("k", deadline, [] { return true; });
  if (auth && !authenticated) {
    // Only a first frame that is "auth" with the key opens the link.
    const auto colon = stream.find(':');
    FUZZ_CHECK(colon != std::string::npos);
    const auto v = json::parse_value(stream.substr(colon + 1, std::stoul(stream.substr(0, colon))));
    FUZZ_CHECK(v && v->is_object() && v->value("command", "") == "auth" &&
               v->value("params", "") == "k");
  }
  if (auth) {
    int commands = 0;
    while (auto c = link->next()) {
      if (c->params) read_params(*c->params);
      if (++commands > 10000) break;
    }
  }
  ::close(sv[0]);
  return 0;
}
