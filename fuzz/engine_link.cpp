// The program's side of the engine link, reading what the engine sends: the reader cuts any
// stream into replies and events without a fault, releases every waiting command and ends
// with the stop event; the readers of reply data take any text.
#include "core/engine/engine.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include "fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  (void)engine::read_devices(bytes);
  (void)engine::parse_u32(bytes);
  for (const auto& [id, name] : engine::device_names_in(bytes)) FUZZ_CHECK(id.starts_with("{"));

  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::send(sv[0], bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  ::shutdown(sv[0], SHUT_WR);

  auto pending = std::make_shared<engine::Pending>();
  std::vector<std::shared_ptr<engine::ReplySlot>> waiting;
  for (const char* token : {"t1", "t2", ""}) waiting.push_back(pending->enter(token));
  std::vector<json::Value> events;
  engine::read_loop(sv[1], pending, [&](const json::Value& ev) { events.push_back(ev); });
  ::close(sv[0]);

  FUZZ_CHECK(!events.empty());
  FUZZ_CHECK(events.back() ==
             json::Value({{"class", "engine"}, {"event", true}, {"type", "ENGINE_STOPPED"}}));
  for (const auto& ev : events) FUZZ_CHECK(ev.is_object() && ev.contains("event"));
  for (const auto& slot : waiting) {
    engine::Response r;
    FUZZ_CHECK(slot->wait(std::chrono::milliseconds(0), r) != engine::ReplySlot::Outcome::TimedOut);
  }
  return 0;
}
