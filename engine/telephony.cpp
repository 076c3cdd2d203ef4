// The thread that owns liblinphone: core set-up, the loop, and liblinphone's callbacks as events.
#include "telephony.hpp"

#include <nss.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>
#include <utility>

#include "core/base/fs.hpp"
#include "core/base/ids.hpp"
#include "core/base/text.hpp"
#include "devices.hpp"
#include "dialog_info.hpp"
#include "params.hpp"
#include "renewal.hpp"
#include "ring_tone.hpp"
#include "sip_screen.hpp"

namespace telephony {
namespace {

namespace fs = std::filesystem;
using linphone::Call;

// How long the loop sleeps when neither a command nor one of the SIP stack's sockets wakes it:
// the round also serves liblinphone's timers and the media events of calls in progress, so
// it is short while calls run and longer when the engine is idle. Without the poll hook (see
// interpose.cpp) the tick is all there is, and SIP waits for it.
constexpr auto kTick = std::chrono::milliseconds(10);
constexpr auto kIdleTick = std::chrono::milliseconds(100);
constexpr auto kIdleAfter = std::chrono::seconds(2);
constexpr auto kTickWithoutHook = std::chrono::milliseconds(2);

// The end reason of a call answered without a codec in common with ours.
constexpr const char* kNoCommonCodec = "488 Not Acceptable Here";

std::string code_text(const std::shared_ptr<const linphone::ErrorInfo>& ei) {
  if (!ei) return {};
  int code = ei->getProtocolCode();
  if (code <= 0) return {};
  std::string phrase = ei->getPhrase();
  return phrase.empty() ? std::to_string(code) : std::to_string(code) + " " + phrase;
}

std::string uri_of(const std::shared_ptr<const linphone::Address>& a) {
  return a ? a->asStringUriOnly() : std::string{};
}

// One second of silence as a WAV file (8 kHz, 16-bit, mono), played in a loop.
std::string silence_wav() {
  constexpr std::uint32_t kRate = 8000, kData = kRate * 2;
  std::string w;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) w += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto u16 = [&](std::uint16_t v) {
    w += static_cast<char>(v & 0xff);
    w += static_cast<char>(v >> 8);
  };
  w += "RIFF";
  u32(36 + kData);
  w += "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(kRate);
  u32(kRate * 2);
  u16(2);
  u16(16);
  w += "data";
  u32(kData);
  w.append(kData, '\0');
  return w;
}

// A copy of a ring tone in `to` that rings in the file's own cadence under liblinphone's
// player (ring_tone.hpp); the file itself when the copy cannot be made.
std::string looping_copy(const fs::path& from, const fs::path& to) {
  constexpr std::size_t kLargest = 8u << 20;  // a ring tone lasts seconds; this is minutes
  auto bytes = fsutil::read_file(from, kLargest + 1);
  if (!bytes || bytes->size() > kLargest) return from.string();
  auto copy = ring_tone::without_pause(*bytes, ring_tone::kPlayerPause);
  if (!copy) {
    std::cerr << from.filename().string() << ": " << copy.error().message << "\n";
    return from.string();
  }
  if (!fsutil::replace_file(to, *copy)) return from.string();
  return to.string();
}

}  // namespace

class Telephony::Listener : public linphone::CoreListener {
 public:
  explicit Listener(Telephony& t) : t_(t) {}
  void onCallStateChanged(const std::shared_ptr<linphone::Core>&, const std::shared_ptr<Call>& call,
                          Call::State state, const std::string& msg) override {
    t_.on_call_state(call, state, msg);
  }
  void onRegistrationStateChanged(const std::shared_ptr<linphone::Core>&,
                                  const std::shared_ptr<linphone::ProxyConfig>& proxy,
                                  linphone::RegistrationState state,
                                  const std::string& msg) override {
    t_.on_registration(proxy, state, msg);
  }
  void onTransferStateChanged(const std::shared_ptr<linphone::Core>&,
                              const std::shared_ptr<Call>& call, Call::State state) override {
    t_.on_transfer_state(call, state);
  }
  void onDtmfReceived(const std::shared_ptr<linphone::Core>&, const std::shared_ptr<Call>& call,
                      int dtmf) override {
    t_.on_dtmf(call, dtmf);
  }
  void onNotifyReceived(const std::shared_ptr<linphone::Core>&,
                        const std::shared_ptr<linphone::Event>& ev, const std::string&,
                        const std::shared_ptr<const linphone::Content>& body) override {
    t_.on_notify(ev, body);
  }
  void onSubscriptionStateChanged(const std::shared_ptr<linphone::Core>&,
                                  const std::shared_ptr<linphone::Event>& ev,
                                  linphone::SubscriptionState state) override {
    t_.on_subscription_state(ev, state);
  }

 private:
  Telephony& t_;
};

Telephony::Telephony(Options opts, EventSink sink)
    : opts_(std::move(opts)), sink_(std::move(sink)) {
  volume_ = opts_.settings.volume;
}

Telephony::~Telephony() = default;

void Telephony::post(std::function<void()> work) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(work));
  }
  waiter_.notify();
}

void Telephony::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  waiter_.notify();
}

bool Telephony::wait_ready() {
  std::unique_lock lock(mu_);
  ready_cv_.wait(lock, [&] { return ready_.has_value(); });
  return *ready_;
}

void Telephony::run() {
  bool ok = create_core();
  {
    std::lock_guard lock(mu_);
    ready_ = ok;
  }
  ready_cv_.notify_all();
  if (!ok) {
    destroy_core();  // what was made of the core goes on the thread that made it
    return;
  }
  auto last_busy = std::chrono::steady_clock::now();
  for (;;) {
    std::deque<std::function<void()>> work;
    bool stop = false;
    {
      std::lock_guard lock(mu_);
      work.swap(queue_);
      stop = stopping_;
    }
    auto now = std::chrono::steady_clock::now();
    if (!calls_.empty() || !work.empty()) last_busy = now;
    if (work.empty() && !stop) {
      auto tick = waiter_.watched() == 0         ? kTickWithoutHook
                  : now - last_busy < kIdleAfter ? kTick
                                                 : kIdleTick;
      waiter_.wait(tick);
      std::lock_guard lock(mu_);
      work.swap(queue_);
      stop = stopping_;
    }
    {
      // What the SIP stack polls during this round is what the next wait watches.
      wake::Waiter::Round round(waiter_);
      for (auto& w : work) w();
      core_->iterate();
    }
    after_round();
    if (stop) break;
  }
  destroy_core();
}

bool Telephony::create_core() {
  const auto& s = opts_.settings;
  // Whatever liblinphone writes stays here, inside the engine directory, fresh at every start.
  fs::path ld = opts_.dir / "linphone";
  std::error_code ec;
  fs::remove_all(ld, ec);
  fs::create_directories(ld / "plugins", ec);
  fs::permissions(ld, fs::perms::owner_all, ec);

  auto factory = linphone::Factory::get();
  factory->setConfigDir(ld.string());
  factory->setDataDir(ld.string());
  factory->setDownloadDir(ld.string());
  // No mediastreamer plugins: the only one Debian ships draws video with OpenGL, and loading
  // it (and what it links) slows every start.
  factory->setMspluginsDir((ld / "plugins").string());

  // The configuration lives in memory only: liblinphone would otherwise save accounts and
  // their passwords into a file.
  std::string rc;
  rc += "[sip]\nreject_duplicated_calls=0\nuse_info=0\nuse_rfc2833=1\ninc_timeout=3600\n";
  rc += "sip_tcp_transport_timeout=5\nping_with_options=0\nregister_only_when_network_is_up=0\n";
  // No GRUU: a registrar that grants one makes liblinphone put it in every Contact, and a
  // proxy that does not resolve GRUUs then sends the far end's in-dialog requests nowhere.
  rc += "supported=replaces\n";
  // Reliable provisional answers are not offered; an INVITE that requires them is refused
  // with 420 (sip_screen.cpp).
  rc += "100rel_support_level=0\n";
  std::optional<settings::HostPort> bind;
  if (s.sip_listen) {
    auto hp = settings::parse_host_port(*s.sip_listen, false);
    if (!hp) {
      std::cerr << "sip_listen: " << hp.error().message << "\n";
      return false;
    }
    bind = *hp;
    rc += "bind_address=" + hp->host + "\nguess_hostname=0\n";
  }
  rc += "[rtp]\n";
  if (bind) rc += "bind_address=" + bind->host + "\n";
  rc += "audio_rtp_port=-1\nvideo_rtp_port=-1\ntext_rtp_port=-1\naudio_jitt_comp=60\n";
  rc += "[video]\ncapture=0\ndisplay=0\nautomatically_initiate=0\nautomatically_accept=0\n";
  // No databases: the program keeps the call history, and the engine has no chat and no ZRTP
  // cache to keep ("null" is liblinphone's word for none). They cost every start and every
  // incoming call a SQLite round.
  rc += "[storage]\nuri=null\ncall_logs_db_uri=null\nzrtp_secrets_db_uri=null\n";
  rc += "[misc]\nmax_calls=" + std::to_string(s.max_calls) +
        "\nuse_cpim=0\nhide_chat_rooms_from_removed_proxies=1\n";
  rc += "store_friends=0\nenable_basic_to_client_group_chat_room_migration=0\n";
  // Without a database liblinphone keeps every call's log in memory, some 4 kB a call, for as
  // long as the engine runs; nothing here reads them back.
  rc += "history_max_size=0\n";
  rc += "[net]\nnat_policy_ref=\n";
  // No tones of liblinphone's own (busy, call ended): the program shows how a call ended, and
  // the tone player's thread delays the next call's answer. Ring and ringback files stay.
  rc += "[sound]\nplayback_gain_db=0\ntone_indications=0\n";
  // The order of preference of the codecs offered, as the program's account lines have it
  // (liblinphone's own would put Opus first).
  const char* codecs[][3] = {{"PCMA", "8000", "1"}, {"PCMU", "8000", "1"}, {"opus", "48000", "2"}};
  for (std::size_t i = 0; i < std::size(codecs); ++i)
    rc += "[audio_codec_" + std::to_string(i) + "]\nmime=" + codecs[i][0] +
          "\nrate=" + codecs[i][1] + "\nchannels=" + codecs[i][2] + "\nenabled=1\n";
  auto config = factory->createConfigFromString(rc);
  // Debian's libsrtp runs its ciphers on NSS and opens and closes NSS around each one: the
  // self-test of every cipher at core creation, then every SRTP stream. With no other user,
  // each of those loads and unloads NSS's soft token (some 15 ms of the engine's start). One
  // context held here keeps NSS loaded; these flags are libsrtp's own.
  crypto_ = NSS_InitContext("", "", "", "", nullptr,
                            NSS_INIT_READONLY | NSS_INIT_NOCERTDB | NSS_INIT_NOMODDB |
                                NSS_INIT_FORCEOPEN | NSS_INIT_OPTIMIZESPACE);
  core_ = factory->createCoreWithConfig(config, nullptr);
  if (!core_) {
    std::cerr << "engine: liblinphone core not created\n";
    return false;
  }
  listener_ = std::make_shared<Listener>(*this);
  core_->addListener(listener_);
  // The engine has no chat: a MESSAGE gets a final answer before liblinphone's chat code,
  // which aborts on Debian 12 (it wants a grammar file the package does not ship).
  core_->disableChat(linphone::Reason::NotImplemented);

  auto ua = opts_.user_agent;
  auto slash = ua.find('/');
  core_->setUserAgent(ua.substr(0, slash), slash == std::string::npos ? "" : ua.substr(slash + 1));

  auto transports = factory->createTransports();
  auto want = [&](const char* t) {
    for (const auto& x : s.transports)
      if (x == t) return true;
    return false;
  };
  int base = bind && bind->port ? bind->port : -1;
  transports->setUdpPort(want("udp") ? base : 0);
  transports->setTcpPort(want("tcp") ? base : 0);
  transports->setTlsPort(want("tls") ? (base > 0 ? base + 1 : -1) : 0);
  core_->setTransports(transports);

  if (s.cafile) {
    fs::path ca = *s.cafile;
    if (ca.is_relative()) ca = opts_.dir / ca;
    core_->setRootCa(ca.string());
  }
  core_->verifyServerCertificates(s.verify_server);
  core_->verifyServerCn(s.verify_server);
  core_->setMaxCalls(static_cast<int>(s.max_calls));
  // liblinphone would pause the call in progress for every new one; the program holds calls
  // itself (with hold music) unless told otherwise.
  core_->setMediaResourceMode(s.hold_other_calls
                                  ? linphone::MediaResourceMode::ExclusiveMediaResources
                                  : linphone::MediaResourceMode::SharedMediaResources);
  core_->setUseRfc2833ForDtmf(true);
  core_->setUseInfoForDtmf(false);
  core_->enableVideoCapture(false);
  core_->enableVideoDisplay(false);
  core_->setIncTimeout(3600);

  // Ring tones come from the sound directory when there is one; otherwise silence.
  std::string ring, ringback;
  if (opts_.sounds) {
    if (fs::exists(*opts_.sounds / "ring.wav"))
      ring = looping_copy(*opts_.sounds / "ring.wav", ld / "ring.wav");
    if (fs::exists(*opts_.sounds / "ringback.wav"))
      ringback = looping_copy(*opts_.sounds / "ringback.wav", ld / "ringback.wav");
  }
  core_->setRing(ring);
  core_->setRingback(ringback);

  // Codecs: G.711 a-law and u-law, and Opus; nothing else is offered.
  use_codecs({"pcma", "pcmu", "opus"});

  moh_ = opts_.dir / s.moh;

  if (core_->start() != 0) {
    std::cerr << "engine: liblinphone core did not start\n";
    return false;
  }
  if (bind) {
    // Without guessing the host name, the contact must name the bound address and port.
    auto used = core_->getTransportsUsed();
    int port = used->getUdpPort() > 0 ? used->getUdpPort() : used->getTcpPort();
    std::string host =
        bind->host.find(':') != std::string::npos ? "[" + bind->host + "]" : bind->host;
    core_->setPrimaryContact("sip:nuvora@" + host + (port > 0 ? ":" + std::to_string(port) : ""));
  }
  apply_audio_settings();
  return true;
}

void Telephony::apply_audio_settings() {
  const auto& s = opts_.settings;
  auto parse_or_default = [](const std::string& text, const std::string& fallback) {
    auto p = audio_line::parse(text);
    if (!p) {
      std::cerr << "audio: " << p.error().message << " («" << text << "»)\n";
      return *audio_line::parse(fallback);
    }
    return *p;
  };
  source_ = parse_or_default(s.audio_source, "nvaec,pulse/default");
  player_ = parse_or_default(s.audio_player, "nvaec,pulse/default");
  alert_ = parse_or_default(s.audio_alert, "pulse,default");
  if (auto d = core_->getDefaultInputAudioDevice()) default_in_ = d->getId();
  if (auto d = core_->getDefaultOutputAudioDevice()) default_out_ = d->getId();
  auto in = devices::find(core_, source_, devices::Direction::Capture, default_in_);
  auto out = devices::find(core_, player_, devices::Direction::Playback, default_out_);
  if (!in || !out) {
    // No sound device of that driver here (a machine without sound server): calls still work,
    // with silence instead of a microphone and no loudspeaker.
    std::cerr << "audio: no " << source_.driver << " device, calls run without sound\n";
    files_mode_ = true;
    core_->setUseFiles(true);
    core_->setRecordFile("");
  } else {
    files_mode_ = false;
    core_->setUseFiles(false);
    // The defaults for calls to come; setInput/OutputAudioDevice only moves calls in progress.
    core_->setDefaultInputAudioDevice(in);
    core_->setDefaultOutputAudioDevice(out);
    if (auto ring = devices::find(core_, alert_, devices::Direction::Playback, default_out_))
      core_->setRingerDevice(ring->getId());
  }
  use_hold_music();
  core_->enableEchoCancellation(source_.aec || player_.aec);
  core_->setPlaybackGainDb(volume_ == 0 ? -90.0f : 20.0f * std::log10(volume_ / 100.0f));
}

void Telephony::use_hold_music() {
  // The core's play file is what a paused call sends to the other side. Without sound devices
  // it is every call's microphone instead, so then it is silence: with no file at all no RTP
  // goes out, and far ends that wait for packets (to play a last tone, or a PBX that ends
  // calls without media) misbehave.
  std::error_code ec;
  if (!files_mode_) {
    core_->setPlayFile(fs::is_regular_file(moh_, ec) ? moh_.string() : std::string{});
    return;
  }
  const fs::path silence = opts_.dir / "linphone" / "silence.wav";
  if (!fs::is_regular_file(silence, ec))
    if (auto w = fsutil::replace_file(silence, silence_wav()); !w)
      std::cerr << "audio: " << silence.string() << " not written: " << w.error().message() << "\n";
  core_->setPlayFile(silence.string());
}

void Telephony::destroy_core() {
  if (!core_) {
    release_crypto();
    return;
  }
  core_->terminateAllCalls();
  // Let the BYEs and un-REGISTERs go out before the core goes.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until && core_->getCallsNb() > 0) {
    core_->iterate();
    std::this_thread::sleep_for(kTick);
  }
  for (auto& [uri, w] : watches_)
    if (w.event) w.event->terminate();
  watches_.clear();
  watch_of_.clear();
  closing_.clear();
  calls_.clear();
  accounts_.clear();
  core_->removeListener(listener_);
  core_->stop();
  listener_.reset();
  core_.reset();
  release_crypto();
}

void Telephony::release_crypto() {
  if (crypto_) NSS_ShutdownContext(crypto_);
  crypto_ = nullptr;
}

// --- Events ----------------------------------------------------------------------------------

void Telephony::emit(json::Ordered ev) { sink_(ev); }

void Telephony::call_event(CallRec& rec, const std::string& type, const std::string& param) {
  json::Ordered ev;
  ev["event"] = true;
  ev["class"] = "call";
  ev["type"] = type;
  ev["param"] = param;
  ev["id"] = rec.id;
  ev["direction"] = rec.outgoing ? "outgoing" : "incoming";
  auto remote = rec.call ? rec.call->getRemoteAddress() : nullptr;
  ev["peeruri"] = uri_of(remote);
  ev["peerdisplayname"] = remote ? remote->getDisplayName() : std::string{};
  ev["accountaor"] = rec.account_aor;
  emit(std::move(ev));
}

Telephony::CallRec* Telephony::find_call(const std::string& id) {
  auto it = calls_.find(id);
  return it == calls_.end() || it->second.closed ? nullptr : &it->second;
}

Telephony::CallRec* Telephony::record_of(const std::shared_ptr<Call>& call) {
  for (auto& [id, rec] : calls_)
    if (rec.call && rec.call->cPtr() == call->cPtr()) return &rec;
  return nullptr;
}

Telephony::AccountRec* Telephony::find_account(const std::string& aor) {
  auto it = accounts_.find(account_line::aor_key(aor));
  return it == accounts_.end() ? nullptr : &it->second;
}

Telephony::AccountRec* Telephony::account_of(const std::shared_ptr<linphone::ProxyConfig>& proxy) {
  if (!proxy) return nullptr;
  for (auto& [aor, acc] : accounts_)
    if (acc.proxy && acc.proxy->cPtr() == proxy->cPtr()) return &acc;
  return nullptr;
}

Telephony::AccountRec* Telephony::account_for_domain(const std::string& domain, bool registered) {
  for (const auto& key : account_order_) {
    auto it = accounts_.find(key);
    if (it == accounts_.end()) continue;
    AccountRec& acc = it->second;
    std::string host = acc.line.domain.substr(0, acc.line.domain.rfind(':') == std::string::npos
                                                     ? std::string::npos
                                                     : acc.line.domain.rfind(':'));
    if (!text::iequals_ascii(host, domain) && !text::iequals_ascii(acc.line.domain, domain))
      continue;
    if (registered && acc.proxy->getState() != linphone::RegistrationState::Ok) continue;
    return &acc;
  }
  return nullptr;
}

Telephony::AccountRec* Telephony::account_called(
    const std::shared_ptr<const linphone::Address>& to) {
  if (!to) return nullptr;
  // The account whose user and domain the caller addressed; the user alone when no domain fits.
  AccountRec* by_user = nullptr;
  for (const auto& key : account_order_) {
    auto it = accounts_.find(key);
    if (it == accounts_.end() || it->second.line.user != to->getUsername()) continue;
    const std::string& d = it->second.line.domain;
    std::string host = d.substr(0, d.rfind(':') == std::string::npos ? d.size() : d.rfind(':'));
    if (text::iequals_ascii(host, to->getDomain())) return &it->second;
    if (!by_user) by_user = &it->second;
  }
  return by_user;
}

std::shared_ptr<linphone::Address> Telephony::address(const std::string& uri) {
  if (uri.size() > params::kMaxUri) return nullptr;
  return linphone::Factory::get()->createAddress(uri);
}

std::string Telephony::call_id_of(const std::shared_ptr<Call>& call) {
  auto log = call->getCallLog();
  return log ? log->getCallId() : std::string{};
}

std::string Telephony::account_of_new_call(const std::shared_ptr<Call>& call) {
  if (auto* acc = account_of(call->getParams() ? call->getParams()->getProxyConfig() : nullptr))
    return acc->line.aor;
  if (call->getDir() == Call::Dir::Incoming) {
    // The Request-URI names the account the call was sent to (a group's number in To does
    // not), as the registrar wrote it from that account's Contact.
    if (auto uri = sip_screen::notes().request_uri(call_id_of(call)))
      if (auto* acc = account_addressed(*uri)) return acc->line.aor;
  } else if (auto referrer = call->getTransfererCall()) {
    // A call the far end's REFER made belongs to the line of the call that was referred.
    if (CallRec* r = record_of(referrer)) return r->account_aor;
  }
  if (auto* acc = account_called(call->getToAddress())) return acc->line.aor;
  return {};
}

Telephony::AccountRec* Telephony::account_addressed(const std::string& request_uri) {
  auto addr = address(request_uri);
  if (!addr || addr->getUsername().empty()) return nullptr;
  AccountRec* by_user = nullptr;
  for (const auto& key : account_order_) {
    auto it = accounts_.find(key);
    if (it == accounts_.end() || it->second.line.user != addr->getUsername()) continue;
    const std::string& d = it->second.line.domain;
    std::string host = d.substr(0, d.rfind(':') == std::string::npos ? d.size() : d.rfind(':'));
    if (text::iequals_ascii(host, addr->getDomain())) return &it->second;
    if (!by_user) by_user = &it->second;
  }
  return by_user;
}

bool Telephony::established(CallRec& rec) {
  if (rec.established) return true;
  if (!rec.connected || rec.closed) return false;
  auto params = rec.call->getCurrentParams();
  // liblinphone names one of its own codecs as the one in use even when the answer offered
  // none of them: the answer's own list, as the screen noted it, tells.
  bool common = params && params->getUsedAudioPayloadType();
  if (auto answered = sip_screen::notes().answer_codecs(call_id_of(rec.call))) {
    common = false;
    for (const auto& pt : core_->getAudioPayloadTypes())
      if (pt->enabled() && std::find(answered->begin(), answered->end(),
                                     text::ascii_lower(pt->getMimeType())) != answered->end())
        common = true;
  }
  if (!common) {
    // An answer without a codec in common: liblinphone would keep the call up, silent and
    // "paused by remote". It ends here (outside liblinphone's callback, which is not done
    // with the answer yet).
    std::cerr << "call " << rec.id << ": answered without a common codec, ended\n";
    rec.closed = true;
    call_event(rec, "CALL_CLOSED", kNoCommonCodec);
    post([this, id = rec.id] {
      for (auto& [key, r] : calls_)
        if (key == id && r.call) {
          auto ei = linphone::Factory::get()->createErrorInfo();
          ei->set("SIP", linphone::Reason::NotAcceptable, 488, "Not Acceptable Here", "");
          r.call->terminateWithErrorInfo(ei);
        }
    });
    return false;
  }
  rec.established = true;
  call_event(rec, "CALL_ESTABLISHED", "");
  return true;
}

void Telephony::on_call_state(const std::shared_ptr<Call>& call, Call::State state,
                              const std::string& msg) {
  CallRec* rec = record_of(call);
  if (!rec) {
    if (state != Call::State::IncomingReceived && state != Call::State::OutgoingInit) return;
    std::string id = ids::random_hex(16);
    CallRec r;
    r.id = id;
    r.call = call;
    r.outgoing = call->getDir() == Call::Dir::Outgoing;
    r.account_aor = account_of_new_call(call);
    rec = &calls_.emplace(id, std::move(r)).first->second;
  }
  switch (state) {
    case Call::State::IncomingReceived: {
      call_event(*rec, "CALL_INCOMING", uri_of(call->getRemoteAddress()));
      AccountRec* acc = find_account(rec->account_aor);
      if (opts_.settings.call_accept && acc && !acc->line.answer_manual) call->accept();
      break;
    }
    case Call::State::OutgoingInit:
      call_event(*rec, "CALL_OUTGOING", uri_of(call->getRemoteAddress()));
      break;
    case Call::State::OutgoingRinging:
      call_event(*rec, "CALL_RINGING", "");
      break;
    case Call::State::OutgoingEarlyMedia:
      call_event(*rec, "CALL_PROGRESS", "");
      break;
    case Call::State::Connected:
      // Established once liblinphone has agreed on the media, in the state that follows
      // within the same answer.
      rec->connected = true;
      break;
    case Call::State::PausedByRemote:
      if (!established(*rec)) break;
      if (!rec->remote_hold) {
        rec->remote_hold = true;
        call_event(*rec, "CALL_HOLD", "");
      }
      break;
    case Call::State::StreamsRunning:
      if (!established(*rec)) break;
      if (rec->remote_hold) {
        rec->remote_hold = false;
        call_event(*rec, "CALL_RESUME", "");
      }
      steer_later(rec->id);
      break;
    case Call::State::Paused:
      if (!established(*rec)) break;
      steer_later(rec->id);
      break;
    case Call::State::Referred:
      call_event(*rec, "CALL_TRANSFER", call->getReferTo());
      break;
    case Call::State::Error:
    case Call::State::End:
      if (!rec->closed) {
        rec->closed = true;
        const std::string code = code_text(call->getErrorInfo());
        std::string param = code.empty() ? msg : code;
        if (rec->outgoing && !rec->established) {
          // A 3xx answer, which liblinphone saw as a plain failure (sip_screen.hpp).
          if (auto r = sip_screen::notes().take_redirect(call_id_of(call))) {
            if (!r->target.empty())
              call_event(*rec, "CALL_REDIRECT", std::to_string(r->code) + "," + r->target);
            param = std::to_string(r->code) + (r->reason.empty() ? "" : " " + r->reason);
          } else if (auto codecs = sip_screen::notes().answer_codecs(call_id_of(call));
                     code.empty() && codecs && codecs->empty()) {
            // Answered without any codec (an answer whose body held no SDP): liblinphone ends
            // the call with words of its own.
            param = kNoCommonCodec;
          }
        }
        call_event(*rec, "CALL_CLOSED", param);
      }
      break;
    case Call::State::Released: {
      sip_screen::notes().forget(call_id_of(call));
      std::string id = rec->id;
      calls_.erase(id);
      break;
    }
    default:
      break;
  }
}

void Telephony::steer_later(const std::string& id) {
  // Outside liblinphone's callback: a new re-INVITE from inside it would nest in the old one.
  post([this, id] {
    if (CallRec* rec = find_call(id)) steer_hold(*rec);
  });
}

void Telephony::on_registration(const std::shared_ptr<linphone::ProxyConfig>& proxy,
                                linphone::RegistrationState state, const std::string& msg) {
  AccountRec* acc = account_of(proxy);
  if (!acc || acc->removing) return;
  std::string type;
  std::string param = code_text(proxy->getErrorInfo());
  switch (state) {
    case linphone::RegistrationState::Progress:
      type = "REGISTERING";
      param.clear();
      break;
    case linphone::RegistrationState::Ok:
      type = "REGISTER_OK";
      param = "200 OK";
      break;
    case linphone::RegistrationState::Failed:
      type = "REGISTER_FAIL";
      if (param.empty()) param = msg;
      break;
    default:
      return;
  }
  json::Ordered ev;
  ev["event"] = true;
  ev["class"] = "register";
  ev["type"] = type;
  ev["param"] = param;
  ev["accountaor"] = acc->line.aor;
  emit(std::move(ev));
  if (state == linphone::RegistrationState::Ok) {
    // Watches waiting for a registered account of their domain can subscribe now.
    for (auto& [uri, w] : watches_)
      if (!w.event) want_subscription(w);
  }
}

void Telephony::on_dtmf(const std::shared_ptr<Call>& call, int dtmf) {
  if (CallRec* rec = record_of(call))
    call_event(*rec, "CALL_DTMF_START", std::string(1, static_cast<char>(dtmf)));
}

void Telephony::on_transfer_state(const std::shared_ptr<Call>& call, Call::State state) {
  CallRec* rec = record_of(call);
  if (!rec) return;
  if (state != Call::State::Error) return;
  // liblinphone keeps no reason for a failed transfer: the far end's last word on it, as the
  // screen noted it, is the reason ("500 Call Error").
  auto status = sip_screen::notes().transfer_status(call_id_of(call));
  call_event(*rec, "TRANSFER_FAILED", status ? *status : code_text(call->getErrorInfo()));
}

void Telephony::ext_state(Watch& w, const std::string& state) {
  if (w.state == state) return;
  w.state = state;
  json::Ordered ev;
  ev["event"] = true;
  ev["class"] = "presence";
  ev["type"] = "EXT_STATE";
  ev["param"] = state;
  ev["uri"] = w.uri;
  ev["state"] = state;
  emit(std::move(ev));
}

void Telephony::send_tones() {
  // Each tone lasts 100 ms on the wire (mediastreamer's RFC 2833 sender drops one that comes
  // while another is still going out); liblinphone's own sequences leave 200 ms between them.
  constexpr auto kToneGap = std::chrono::milliseconds(200);
  const auto now = std::chrono::steady_clock::now();
  for (auto& [id, rec] : calls_) {
    if (rec.tones.empty() || now < rec.next_tone) continue;
    if (rec.closed || !rec.call) {
      rec.tones.clear();
      continue;
    }
    rec.call->sendDtmf(rec.tones.front());
    rec.tones.erase(0, 1);
    rec.next_tone = now + kToneGap;
  }
}

void Telephony::after_round() {
  send_tones();
  const auto now = std::chrono::steady_clock::now();
  for (const auto& uri : std::exchange(free_pending_, {})) {
    auto it = watches_.find(uri);
    if (it == watches_.end() || !it->second.free_pending) continue;
    it->second.free_pending = false;
    ext_state(it->second, "free");
  }
  while (!retries_.empty() && retries_.begin()->first <= now) {
    auto [at, uri] = *retries_.begin();
    retries_.erase(retries_.begin());
    auto it = watches_.find(uri);
    // A retry the watch has since replaced (or a watch dropped since) is stale.
    if (it == watches_.end() || it->second.retry_at != at || it->second.event) continue;
    it->second.retry_at.reset();
    want_subscription(it->second);
  }
  pump_subscriptions();
}

void Telephony::retry_later(Watch& w, std::chrono::seconds delay) {
  // Never sooner than a few seconds after the last SUBSCRIBE: a server that ends every
  // subscription at once must not get a storm of them.
  constexpr auto kFloor = std::chrono::seconds(5);
  w.retry_at = std::max(std::chrono::steady_clock::now() + delay, w.subscribed_at + kFloor);
  retries_.emplace(*w.retry_at, w.uri);
}

Telephony::Watch* Telephony::watch_of(const std::shared_ptr<linphone::Event>& ev) {
  auto at = watch_of_.find(ev->cPtr());
  if (at == watch_of_.end()) return nullptr;
  auto it = watches_.find(at->second);
  if (it == watches_.end() || !it->second.event || it->second.event->cPtr() != ev->cPtr())
    return nullptr;
  return &it->second;
}

void Telephony::forget_event(Watch& w) {
  if (w.event) watch_of_.erase(w.event->cPtr());
  w.event.reset();
}

void Telephony::end_subscription(Watch& w) {
  if (!w.event) return;
  // Before the server's answer liblinphone has nothing to unsubscribe with, and the
  // subscription the server then grants would live on until it expires.
  if (w.event->getSubscriptionState() == linphone::SubscriptionState::OutgoingProgress)
    closing_[w.event->cPtr()] = w.event;
  else w.event->terminate();
  forget_event(w);
  w.dialogs.clear();
}

void Telephony::on_notify(const std::shared_ptr<linphone::Event>& ev,
                          const std::shared_ptr<const linphone::Content>& body) {
  Watch* found = watch_of(ev);
  if (!found) return;
  Watch& w = *found;
  w.free_pending = false;
  // A NOTIFY without body: the server knows no dialog of the extension.
  std::string text = body ? body->getUtf8Text() : std::string{};
  if (text::trim(text).empty()) {
    w.dialogs.clear();
    ext_state(w, "free");
    return;
  }
  auto doc = dialog_info::parse(text);
  if (!doc) {
    ext_state(w, "unknown");
    return;
  }
  dialog_info::merge(w.dialogs, *doc);
  ext_state(w, dialog_info::extension_state(w.dialogs));
}

void Telephony::on_subscription_state(const std::shared_ptr<linphone::Event>& ev,
                                      linphone::SubscriptionState state) {
  using linphone::SubscriptionState;
  if (state != SubscriptionState::OutgoingProgress && state != SubscriptionState::None)
    unanswered_.erase(ev->cPtr());  // the next watch in line may go
  if (auto it = closing_.find(ev->cPtr()); it != closing_.end()) {
    auto keep = it->second;
    closing_.erase(it);
    if (state == SubscriptionState::Active || state == SubscriptionState::Pending)
      keep->terminate();
    return;
  }
  Watch* found = watch_of(ev);
  if (!found) return;
  Watch& w = *found;
  if (state == SubscriptionState::Active && w.state.empty()) {
    // liblinphone reports no NOTIFY without body, the answer of a server that knows no
    // dialog of the extension; one with a body follows in the same round if there is one.
    if (!w.free_pending) free_pending_.push_back(w.uri);
    w.free_pending = true;
  } else if (state == SubscriptionState::Error) {
    auto ei = ev->getErrorInfo();
    int code = ei ? ei->getProtocolCode() : 0;
    ext_state(w, code == 404 || code == 480 || code == 408 ? "offline" : "unknown");
    if (auto delay = renewal::after_failure(code, ev->getCustomHeader("Retry-After")))
      retry_later(w, *delay);
    forget_event(w);
    w.dialogs.clear();
  } else if (state == SubscriptionState::Terminated) {
    ext_state(w, "unknown");
    if (auto delay = renewal::after_termination(ev->getCustomHeader("Subscription-State")))
      retry_later(w, *delay);
    forget_event(w);
    w.dialogs.clear();
  }
}

}  // namespace telephony
