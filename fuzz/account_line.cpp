// The engine's reader of the account line against the program's writer of it: every account
// that passes the program's rules reaches the engine with the same user, domain and settings,
// and any other line is read or refused without a fault.
#include "account_line.hpp"
#include "core/accounts/account.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz.hpp"

// The input is used twice: first whole, as raw text for the parser, where the result is dropped
// and only a fault counts, then cut by a FuzzedDataProvider into the fields of an account. If the
// writer turns those fields into a line, the parser must accept it, and what it reads is compared
// with the fields.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  (void)account_line::parse(fuzz::as_text(data, size));

  FuzzedDataProvider in(data, size);
  account::AccountConfig c;
  c.display_name = in.ConsumeRandomLengthString(64);
  c.username = in.ConsumeRandomLengthString(64);
  if (in.ConsumeBool()) c.auth_user = in.ConsumeRandomLengthString(64);
  c.domain = in.ConsumeRandomLengthString(64);
  if (in.ConsumeBool()) c.outbound_proxy = in.ConsumeRandomLengthString(64);
  c.transport = in.PickValueInArray(
      {account::Transport::Udp, account::Transport::Tcp, account::Transport::Tls});
  c.srtp = in.PickValueInArray(
      {account::SrtpMode::Off, account::SrtpMode::Optional, account::SrtpMode::Mandatory});
  // Any 32-bit value can come up, 0 included, and must come back unchanged if the writer accepts
  // the account.
  c.regint = in.ConsumeIntegral<std::uint32_t>();
  auto line = c.to_baresip_line();
  if (!line) return 0;

  auto read = account_line::parse(*line);
  FUZZ_CHECK(read);
  FUZZ_CHECK(read->user == c.username);
  FUZZ_CHECK(read->domain == c.domain);
  FUZZ_CHECK(read->aor == c.aor());
  FUZZ_CHECK(read->transport == account::word(c.transport));
  // A missing and an empty auth_user count as the same: both must read back as nullopt.
  const bool auth = c.auth_user && !c.auth_user->empty();
  FUZZ_CHECK(read->auth_user == (auth ? c.auth_user : std::nullopt));
  if (c.outbound_proxy && !c.outbound_proxy->empty()) {
    std::string_view proxy = *c.outbound_proxy;
    // The prefix is cut before it is added again, so "pbx" and "sip:pbx" both have to read back as
    // "sip:pbx;transport=" plus the transport's word.
    if (proxy.starts_with("sip:")) proxy.remove_prefix(4);
    FUZZ_CHECK(read->outbound == "sip:" + std::string(proxy) +
                                     ";transport=" + std::string(account::word(c.transport)));
  } else {
    FUZZ_CHECK(!read->outbound);
  }
  FUZZ_CHECK(read->regint == c.regint);
  const auto enc = c.srtp == account::SrtpMode::Off        ? account_line::MediaEnc::None
                   : c.srtp == account::SrtpMode::Optional ? account_line::MediaEnc::Srtp
                                                           : account_line::MediaEnc::SrtpMandatory;
  FUZZ_CHECK(read->mediaenc == enc);
  FUZZ_CHECK(read->answer_manual);
  // Only the absence of quotes is checked, not equality with c.display_name, so a name that the
  // writer changes still passes.
  FUZZ_CHECK(read->display_name.find('"') == std::string::npos);
  return 0;
}
