// Benchmark of the SIP screen's readers on the largest messages the SIP stack hands it (its
// buffer holds 64 KiB): an answer's codecs, a Require list, a multipart body's SDP part. Not
// a test: it prints each figure beside its goal (build/bin/screen_bench).
#include <chrono>
#include <cstdio>
#include <string>

#include "sip_screen.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The best of a few runs, in milliseconds.
template <class F>
double best_ms(F&& f) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  // An answer of about 64 KiB: one audio stream with every dynamic payload type, each named.
  std::string formats, names;
  for (int pt = 96; names.size() < 60000; pt = pt == 127 ? 96 : pt + 1) {
    formats += " " + std::to_string(pt);
    names += "a=rtpmap:" + std::to_string(pt) + " x-codec/8000\r\n";
  }
  const std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nc=IN IP4 h\r\nt=0 0\r\nm=audio 4000 RTP/AVP" + formats +
      "\r\n" + names;
  std::size_t found = 0;
  const double codecs = best_ms([&] { found = sip_screen::audio_codecs(sdp)->size(); });

  std::string tags;
  while (tags.size() < 60000) tags += "t" + std::to_string(tags.size()) + ", ";
  sip_screen::Message invite{true, "INVITE", "sip:a@h",
                             0,    "",       {{"To", "<sip:a@h>"}, {"Require", tags}}};
  const double require = best_ms([&] { (void)sip_screen::screen(invite); });

  std::string body;
  while (body.size() < 60000) body += "--b\r\nContent-Type: application/isup\r\n\r\nISUP\r\n";
  body += "--b\r\nContent-Type: application/sdp\r\n\r\n" + sdp.substr(0, 200) + "\r\n--b--\r\n";
  const double multipart =
      best_ms([&] { (void)sip_screen::multipart_sdp("multipart/mixed;boundary=b", body); });

  std::printf("SIP screen on 64 KiB messages (linear in their size)\n");
  std::printf("  codecs of an answer (%zu formats): %8.2f ms  (goal < 10 ms)\n", found, codecs);
  std::printf("  Require of %zu bytes:              %8.2f ms  (goal < 10 ms)\n", tags.size(),
              require);
  std::printf("  SDP part of a multipart body:      %8.2f ms  (goal < 10 ms)\n", multipart);
  return 0;
}
