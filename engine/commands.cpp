// The control commands, run on the thread that owns liblinphone.
#include <arpa/inet.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>
#include <unordered_map>

#include "core/base/text.hpp"
#include "devices.hpp"
#include "params.hpp"
#include "sip_screen.hpp"
#include "telephony.hpp"

namespace telephony {
namespace {

namespace fs = std::filesystem;
using linphone::Call;

// Runs one control command at a time: execute finds the handler by name, and the handler reads its
// text parameter, looks up the call or account, checks its state, calls liblinphone and returns a
// Reply. The handlers share the records of calls, accounts and watches held by Telephony;
// accounts_ and account_order_ must hold the same keys. Holds, tones and watch subscriptions may
// have to wait, so their handlers store the wish in a record or queue, and steer_hold, send_tones
// and pump_subscriptions carry it out.
Reply refuse(std::string text) { return Reply{false, std::move(text)}; }
Reply refuse(const ReadError& e) { return Reply{false, e.message}; }
Reply done(std::string data = {}) { return Reply{true, std::move(data)}; }

Reply unknown_call(const std::string& id) { return refuse("chiamata sconosciuta: " + id); }
Reply unknown_account(const std::string& aor) { return refuse("account sconosciuto: " + aor); }
Reply not_placed(const std::string& uri) { return refuse("chiamata non avviata verso " + uri); }
constexpr std::string_view kTransferFailed = "trasferimento non riuscito";
// More than a user types ahead of the tones being sent.
constexpr std::size_t kMaxQueuedTones = 256;
Reply not_in_progress(const std::string& id) { return refuse("la chiamata non è in corso: " + id); }
Reply bad_uri(const std::string& uri) {
  if (uri.size() > params::kMaxUri) return refuse(params::uri_too_long(uri));
  return refuse("URI non valido: «" + uri + "»");
}

// inet_pton returns 1 for a plain dotted address and 0 for a host name or for an address with a
// port, so place_call passes a host without its port.
bool is_ipv4_literal(const std::string& host) {
  in_addr a{};
  return ::inet_pton(AF_INET, host.c_str(), &a) == 1;
}

bool ringing_incoming(const std::shared_ptr<Call>& call) {
  auto s = call->getState();
  return call->getDir() == Call::Dir::Incoming &&
         (s == Call::State::IncomingReceived || s == Call::State::IncomingEarlyMedia);
}

// These are the states of an answered call, including those on hold or in the middle of a
// re-INVITE. A call that is still ringing or has ended is not among them, so hold, tones and
// transfers are refused for it.
bool talking(Call::State s) {
  return s == Call::State::Connected || s == Call::State::StreamsRunning ||
         s == Call::State::Paused || s == Call::State::Pausing ||
         s == Call::State::PausedByRemote || s == Call::State::Updating ||
         s == Call::State::UpdatedByRemote || s == Call::State::Resuming;
}

// An unlisted code gives Unknown, but cmd_hangup hands the number itself to liblinphone beside the
// reason.
linphone::Reason reason_of(int code) {
  switch (code) {
    case 486:
      return linphone::Reason::Busy;
    case 603:
      return linphone::Reason::Declined;
    case 480:
      return linphone::Reason::TemporarilyUnavailable;
    case 404:
      return linphone::Reason::NotFound;
    case 403:
      return linphone::Reason::Forbidden;
    case 488:
      return linphone::Reason::NotAcceptable;
    case 410:
      return linphone::Reason::Gone;
    case 301:
      return linphone::Reason::MovedPermanently;
    default:
      return linphone::Reason::Unknown;
  }
}

std::string default_phrase(int code) {
  switch (code) {
    case 486:
      return "Busy Here";
    case 603:
      return "Decline";
    case 480:
      return "Temporarily Unavailable";
    case 404:
      return "Not Found";
    case 403:
      return "Forbidden";
    default:
      return "Rejected";
  }
}

}  // namespace

Reply Telephony::execute(const std::string& name, const std::optional<std::string>& p_opt) {
  using Handler = Reply (*)(Telephony&, const std::string&);
  // Built once, on the first call. The keys are views of string literals, which outlive the table,
  // and lambdas without captures convert to the plain function pointer type.
  static const std::unordered_map<std::string_view, Handler> table = {
      {"quit",
       [](Telephony& t, const std::string&) {
         t.stop();
         return done();
       }},
      {"nvversion", [](Telephony&, const std::string&) { return done("2"); }},
      {"nvua", [](Telephony& t, const std::string& p) { return t.cmd_nvua(p); }},
      {"uadel", [](Telephony& t, const std::string& p) { return t.cmd_uadel(p); }},
      {"uadelall", [](Telephony& t, const std::string&) { return t.cmd_uadelall(); }},
      {"nvdial", [](Telephony& t, const std::string& p) { return t.cmd_nvdial(p); }},
      {"dial", [](Telephony& t, const std::string& p) { return t.cmd_dial(p); }},
      {"accept", [](Telephony& t, const std::string& p) { return t.cmd_accept(p); }},
      {"hangup", [](Telephony& t, const std::string& p) { return t.cmd_hangup(p); }},
      {"nvhold", [](Telephony& t, const std::string& p) { return t.cmd_nvhold(p); }},
      {"nvmohfile", [](Telephony& t, const std::string& p) { return t.cmd_nvmohfile(p); }},
      {"nvmute", [](Telephony& t, const std::string& p) { return t.cmd_nvmute(p); }},
      {"nvdtmf", [](Telephony& t, const std::string& p) { return t.cmd_nvdtmf(p); }},
      {"nvblind", [](Telephony& t, const std::string& p) { return t.cmd_nvblind(p); }},
      {"nvxfer", [](Telephony& t, const std::string& p) { return t.cmd_nvxfer(p); }},
      {"nvdeflect", [](Telephony& t, const std::string& p) { return t.cmd_nvdeflect(p); }},
      {"nvwatch", [](Telephony& t, const std::string& p) { return t.cmd_nvwatch(p); }},
      {"nvunwatch", [](Telephony& t, const std::string& p) { return t.cmd_nvunwatch(p); }},
      {"nvdevices", [](Telephony& t, const std::string&) { return t.cmd_nvdevices(); }},
      {"ausrc", [](Telephony& t, const std::string& p) { return t.cmd_audio(p, true); }},
      {"auplay", [](Telephony& t, const std::string& p) { return t.cmd_audio(p, false); }},
      {"nvvolume", [](Telephony& t, const std::string& p) { return t.cmd_nvvolume(p); }},
      {"auth", [](Telephony&, const std::string&) { return refuse("già autenticato"); }},
  };
  if (name.empty()) return refuse("comando mancante o non leggibile");
  const auto it = table.find(name);
  if (it == table.end()) return refuse("comando sconosciuto: " + name);
  // An absent parameter reaches the handler as an empty text, so handlers cannot tell the two
  // apart.
  return it->second(*this, p_opt.value_or(""));
}

// The text must pass params::sip_uri before liblinphone parses it. A null result stands for either
// failure, and callers must test for it.
std::shared_ptr<linphone::Address> Telephony::target(const std::string& uri) {
  return params::sip_uri(uri) ? address(uri) : nullptr;
}

void Telephony::use_codecs(const std::vector<std::string>& names) {
  // Payload type objects are made afresh by every query: compare them by name and rate.
  std::vector<std::pair<std::string, int>> wanted;
  // Only the part before the first '/' counts: "opus/48000/2" matches by "opus", at whatever rate
  // the core offers. The names must already be in lower case, as account_line::parse leaves them.
  for (const auto& pt : core_->getAudioPayloadTypes())
    for (const auto& name : names)
      if (text::ascii_lower(pt->getMimeType()) == name.substr(0, name.find('/')))
        wanted.emplace_back(pt->getMimeType(), pt->getClockRate());
  // The second pass sets each type on or off, so types not named in the list are switched off, and
  // a list without any match switches off them all.
  for (const auto& pt : core_->getAudioPayloadTypes()) {
    bool keep = false;
    for (const auto& [mime, rate] : wanted)
      keep = keep || (mime == pt->getMimeType() && rate == pt->getClockRate());
    pt->enable(keep);
  }
}

void Telephony::steer_hold(CallRec& rec) {
  // A re-INVITE in flight (pausing, resuming, an update) must end before the next one: the
  // wish waits on the record and the next state change carries it out.
  auto st = rec.call->getState();
  // A call already in the wished state matches neither branch, so calling this again changes
  // nothing. A call held by the far end can still be held from this side.
  if (rec.want_hold && (st == Call::State::StreamsRunning || st == Call::State::PausedByRemote)) {
    use_hold_music();
    rec.call->pause();
  } else if (!rec.want_hold && st == Call::State::Paused) {
    rec.call->resume();
  }
}

// --- Accounts --------------------------------------------------------------------------------

Reply Telephony::cmd_nvua(const std::string& p) {
  auto node = json::parse(p);
  if (!node || !node->is_object())
    return refuse("parametri di nvua non validi: atteso {\"line\",\"password\"}");
  const json::Node* line_node = node->find("line");
  const json::Node* pw_node = node->find("password");
  if (!line_node || !line_node->is_string())
    return refuse("parametri di nvua non validi: manca \"line\"");
  if (pw_node && !pw_node->is_string())
    return refuse("parametri di nvua non validi: \"password\" non è un testo");
  std::string password = pw_node ? pw_node->string : std::string{};
  auto line = account_line::parse(line_node->string);
  if (!line) return refuse(line.error().message);
  std::string key = account_line::aor_key(line->aor);
  // The key ignores case, so "sip:Anna@host" is refused while "sip:anna@host" exists. An account
  // has to be removed with uadel before it is added with new settings.
  if (accounts_.contains(key)) return refuse("account già presente: " + line->aor);

  auto factory = linphone::Factory::get();
  // The account's addresses come from a user or a portal: none may add header lines to the
  // REGISTER or send it to another host.
  auto identity = target(line->aor);
  if (!identity) return refuse("indirizzo dell'account non valido: " + line->aor);
  if (!line->display_name.empty()) identity->setDisplayName(line->display_name);
  std::string scheme = line->aor.starts_with("sips:") ? "sips:" : "sip:";
  // Domain "host:5070" with transport "tcp" gives "sip:host:5070;transport=tcp". The finished text
  // goes through target again because the domain was written by the user.
  std::string server = scheme + line->domain + ";transport=" + line->transport;
  if (!target(server)) return refuse("dominio dell'account non valido: " + line->domain);

  auto proxy = core_->createProxyConfig();
  // edit() opens the changes that done() closes below. Until addProxyConfig the object is not part
  // of the core, so the refusals in between simply drop it.
  proxy->edit();
  proxy->setIdentityAddress(identity);
  // Requests are addressed to the domain; an outbound proxy only carries them (Route).
  proxy->setServerAddr(server);
  if (line->outbound) {
    if (!target(*line->outbound)) return refuse("outbound non valido: " + *line->outbound);
    proxy->setRoute(*line->outbound);
  }
  // With regint 0 the account sends no REGISTER but can still place calls through its proxy
  // config.
  proxy->enableRegister(line->regint > 0);
  if (line->regint > 0) proxy->setExpires(static_cast<int>(line->regint));
  proxy->enablePublish(false);
  proxy->setPushNotificationAllowed(false);

  // The password stays in memory: the core's configuration has no file behind it.
  std::string user = line->user;
  std::string userid = line->auth_user.value_or("");
  // Credentials are stored by host without the port: "host:5070" becomes "host", and a domain
  // without a colon is kept whole because rfind then returns npos.
  std::string host = line->domain.substr(0, line->domain.rfind(':'));
  // Earlier credentials for the same user and host go first, so that a new password replaces the
  // old one instead of standing beside it.
  if (auto old = core_->findAuthInfo("", user, host)) core_->removeAuthInfo(old);
  auto auth = factory->createAuthInfo(user, userid, password, "", "", host);
  core_->addAuthInfo(auth);

  // The mandatory flag and the codec choice are settings of the core, not of one proxy, so they
  // apply to the other accounts too.
  if (line->mediaenc == account_line::MediaEnc::SrtpMandatory)
    core_->setMediaEncryptionMandatory(true);
  if (!line->codecs.empty()) use_codecs(line->codecs);

  AccountRec rec;
  rec.line = *line;
  rec.proxy = proxy;
  rec.auth = core_->findAuthInfo("", user, host);
  // The record is in place before addProxyConfig, which can already start the registration.
  accounts_[key] = std::move(rec);
  account_order_.push_back(key);
  proxy->done();
  if (core_->addProxyConfig(proxy) != 0) {
    // Both containers are rolled back together. A key left only in account_order_ would make
    // cmd_dial create an empty record through operator[].
    accounts_.erase(key);
    std::erase(account_order_, key);
    return refuse("liblinphone non ha accettato l'account " + line->aor);
  }
  if (!core_->getDefaultProxyConfig()) core_->setDefaultProxyConfig(proxy);
  std::cerr << "account added: " << line->aor << (line->regint ? "" : " (no registration)") << "\n";
  return done();
}

void Telephony::remove_account(AccountRec& acc) {
  // The event is sent only for an account that is registered at this moment. The record itself is
  // left in accounts_ for the caller to erase, since cmd_uadelall calls this while looping over
  // that map.
  if (acc.proxy->registerEnabled() && acc.proxy->getState() == linphone::RegistrationState::Ok) {
    json::Ordered ev;
    ev["event"] = true;
    ev["class"] = "register";
    ev["type"] = "UNREGISTERING";
    ev["param"] = "";
    ev["accountaor"] = acc.line.aor;
    emit(std::move(ev));
  }
  acc.removing = true;
  // Watches that went through this account end with it.
  for (auto& [uri, w] : watches_)
    if (w.event && w.via == account_line::aor_key(acc.line.aor)) end_subscription(w);
  // Subscriptions were created with this proxy, so they are ended before it leaves the core.
  core_->removeProxyConfig(acc.proxy);
  std::cerr << "account removed: " << acc.line.aor << "\n";
}

Reply Telephony::cmd_uadel(const std::string& p) {
  auto aor = params::one(p, "l'indirizzo dell'account");
  if (!aor) return refuse(aor.error());
  std::string key = account_line::aor_key(*aor);
  auto it = accounts_.find(key);
  if (it == accounts_.end()) return unknown_account(*aor);
  remove_account(it->second);
  // remove_account still needs the record, so the erase comes after it. The loop below only queues
  // watches that have no subscription; pump_subscriptions sends them.
  accounts_.erase(it);
  std::erase(account_order_, key);
  // Watches that can go through another registered account move there.
  for (auto& [uri, w] : watches_)
    if (!w.event) want_subscription(w);
  return done();
}

Reply Telephony::cmd_uadelall() {
  // The map is cleared after the loop, since erasing inside it would invalidate the iterator.
  // Watches are not queued again here, as no account is left to carry them.
  for (auto& [key, acc] : accounts_) remove_account(acc);
  accounts_.clear();
  account_order_.clear();
  return done();
}

// --- Calls -----------------------------------------------------------------------------------

Reply Telephony::place_call(AccountRec* acc, const std::string& uri) {
  // acc may be null: cmd_dial passes that when there are no accounts, and the call then goes out
  // without a proxy config or SRTP setting of its own.
  auto addr = target(uri);
  if (!addr) return bad_uri(uri);
  auto cp = core_->createCallParams(nullptr);
  cp->enableVideo(false);
  if (acc) {
    cp->setProxyConfig(acc->proxy);
    if (acc->line.mediaenc != account_line::MediaEnc::None)
      cp->setMediaEncryption(linphone::MediaEncryption::SRTP);
  }
  // Media in the address family of the first hop: liblinphone would offer IPv6 media to an
  // IPv4 peer called without a registrar whenever this machine has IPv6.
  std::string hop = addr->getDomain();
  // The first hop is the outbound proxy if there is one, else the account's domain if it
  // registers, else the host of the called URI. An account with regint 0 and no outbound calling a
  // dotted IPv4 host therefore gets prefer_ipv6 false.
  if (acc && acc->line.outbound) {
    if (auto ob = address(*acc->line.outbound)) hop = ob->getDomain();
  } else if (acc && acc->line.regint > 0) {
    hop = acc->line.domain.substr(0, acc->line.domain.find(':'));  // an IPv6 host is no IPv4
  }
  // This setting belongs to the core, so it is written before every invite; otherwise the choice
  // made for the previous call would carry over.
  core_->getConfig()->setBool("rtp", "prefer_ipv6", !is_ipv4_literal(hop));
  auto call = core_->inviteAddressWithParams(addr, cp);
  if (!call) return not_placed(uri);
  CallRec* rec = record_of(call);
  if (!rec) return not_placed(uri);
  if (acc) rec->account_aor = acc->line.aor;
  return done(rec->id);
}

Reply Telephony::cmd_nvdial(const std::string& p) {
  auto pr = params::pair(p, "l'URI da chiamare");
  if (!pr) {
    // An empty parameter gets a message naming both missing parts; with one part present, the
    // error from params::pair is used.
    if (text::split_blanks(p).empty()) return refuse("mancano l'account e l'URI");
    return refuse(pr.error());
  }
  AccountRec* acc = find_account(pr->first);
  if (!acc) return unknown_account(pr->first);
  return place_call(acc, pr->second);
}

Reply Telephony::cmd_dial(const std::string& p) {
  auto uri = params::one(p, "l'URI da chiamare");
  if (!uri) return refuse(uri.error());
  AccountRec* acc = nullptr;
  // The account added first among those still present is used. With none, acc stays null and the
  // call is tried without an account.
  if (!account_order_.empty()) acc = find_account(accounts_[account_order_.front()].line.aor);
  return place_call(acc, *uri);
}

Reply Telephony::cmd_accept(const std::string& p) {
  auto id = params::one(p, "l'id della chiamata");
  if (!id) return refuse(id.error());
  CallRec* rec = find_call(*id);
  if (!rec) return unknown_call(*id);
  if (!ringing_incoming(rec->call)) return refuse("la chiamata non è in arrivo: " + *id);
  // The parameters are made from the incoming call, so they start from what the caller offered,
  // and video is then taken out.
  auto cp = core_->createCallParams(rec->call);
  cp->enableVideo(false);
  if (rec->call->acceptWithParams(cp) != 0) return refuse("risposta non riuscita");
  return done();
}

Reply Telephony::cmd_hangup(const std::string& p) {
  auto h = params::hangup(p);
  if (!h) return refuse(h.error());
  CallRec* rec = find_call(h->id);
  if (!rec) return unknown_call(h->id);
  // The code and reason count only while an incoming call rings, as a final SIP response can still
  // be sent then. With 486 and no reason text, liblinphone gets Busy, 486 and "Busy Here". In
  // other states they are ignored and the call is terminated.
  if (h->code && ringing_incoming(rec->call)) {
    auto ei = linphone::Factory::get()->createErrorInfo();
    ei->set("SIP", reason_of(*h->code), *h->code,
            h->reason.empty() ? default_phrase(*h->code) : h->reason, "");
    if (rec->call->declineWithErrorInfo(ei) != 0) return refuse("rifiuto non riuscito");
    return done();
  }
  if (rec->call->terminate() != 0) return refuse("chiusura non riuscita");
  return done();
}

Reply Telephony::cmd_nvhold(const std::string& p) {
  auto s = params::on_off(p);
  if (!s) return refuse(s.error());
  CallRec* rec = find_call(s->id);
  if (!rec) return unknown_call(s->id);
  if (!talking(rec->call->getState())) return not_in_progress(s->id);
  // Success means that the wish was stored, not that the call is held already. If hold is switched
  // off while the call is Pausing, nothing happens at once; steer_hold resumes it when it runs in
  // the Paused state.
  rec->want_hold = s->on;
  steer_hold(*rec);
  return done();
}

Reply Telephony::cmd_nvmohfile(const std::string& p) {
  std::string name(text::trim(p));
  // The name must be a plain file name because it is joined to opts_.dir below, and a path in it
  // could lead out of that directory.
  if (!params::plain_file_name(name)) return refuse("nome di file non valido: «" + name + "»");
  fs::path file = opts_.dir / name;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return refuse("file non trovato: " + name);
  std::ifstream in(file, std::ios::binary);
  char riff[4] = {};
  // A file shorter than four bytes fails here. The first four bytes are the only content check,
  // and moh_ changes only after it, so a refusal keeps the earlier hold music.
  if (!in.read(riff, 4)) return refuse("file non leggibile: " + name);
  if (std::string_view(riff, 4) != "RIFF") return refuse("il file non è un WAV: " + name);
  moh_ = file;
  use_hold_music();
  return done();
}

Reply Telephony::cmd_nvmute(const std::string& p) {
  auto s = params::on_off(p);
  if (!s) return refuse(s.error());
  CallRec* rec = find_call(s->id);
  if (!rec) return unknown_call(s->id);
  // Unlike hold and tones, muting does not ask for an answered call, so it can be set while the
  // call still rings.
  rec->call->setMicrophoneMuted(s->on);
  return done();
}

Reply Telephony::cmd_nvdtmf(const std::string& p) {
  auto d = params::dtmf(p);
  if (!d) return refuse(d.error());
  CallRec* rec = find_call(d->first);
  if (!rec) return unknown_call(d->first);
  if (!talking(rec->call->getState())) return not_in_progress(d->first);
  // Queued: liblinphone refuses a sequence while the last one is still going out.
  if (rec->tones.size() + d->second.size() > kMaxQueuedTones)
    return refuse("troppi toni DTMF in attesa");
  // The limit applies to the sum: with 250 tones waiting, 6 more are taken, while 7 are refused as
  // a whole and none of them is queued.
  rec->tones += d->second;
  send_tones();
  return done();
}

Reply Telephony::cmd_nvblind(const std::string& p) {
  auto pr = params::pair(p, "l'URI di destinazione");
  if (!pr) return refuse(pr.error());
  CallRec* rec = find_call(pr->first);
  if (!rec) return unknown_call(pr->first);
  auto addr = target(pr->second);
  if (!addr) return bad_uri(pr->second);
  if (!talking(rec->call->getState())) return not_in_progress(pr->first);
  // Zero means that liblinphone accepted the transfer request; the far end's answer to it comes
  // later and is not part of this reply.
  if (rec->call->transferTo(addr) != 0) return refuse(std::string(kTransferFailed));
  return done();
}

Reply Telephony::cmd_nvxfer(const std::string& p) {
  auto pr = params::pair(p, "l'id della chiamata di consultazione");
  if (!pr) return refuse(pr.error());
  CallRec* held = find_call(pr->first);
  if (!held) return unknown_call(pr->first);
  CallRec* consult = find_call(pr->second);
  if (!consult) return unknown_call(pr->second);
  if (held == consult) return refuse("le due chiamate coincidono");
  if (!talking(held->call->getState())) return not_in_progress(pr->first);
  // The held party is sent to the consultation's far end, whose address a caller wrote.
  auto consulted = consult->call->getRemoteAddress();
  if (!consulted) return refuse("destinazione della consultazione sconosciuta");
  // This check stands before both ways of transferring, since either one sends the held party to
  // this address.
  if (!params::sip_uri(consulted->asStringUriOnly()))
    return refuse("destinazione della consultazione non valida: «" + consulted->asStringUriOnly() +
                  "»");
  // An answered consultation is replaced by the held party ("attended"); one not yet answered is
  // ended and its target called afresh ("blind"). The reply data tells which way was taken.
  if (talking(consult->call->getState())) {
    // The Refer-To names the consultation's far end as it was dialled, port included, with
    // the Replaces of its dialog: liblinphone's own transferToAnother takes the To of the
    // consultation, which this stack writes without the port.
    auto dialog = sip_screen::notes().dialog(call_id_of(consult->call));
    auto target = consult->call->getRemoteAddress();
    // The hand-built Refer-To needs the dialog's tags and a consultation placed from this side.
    // When something is missing, transferToAnother below does the work.
    if (consult->outgoing && dialog && target && !dialog->remote_tag.empty()) {
      // The header goes on a copy, so the address that belongs to the consultation call stays as
      // it was.
      auto refer_to = target->clone();
      refer_to->setDisplayName("");
      // The tags are named as the consultation's far end sees them: its own tag, remote here, is
      // the to-tag. Call-ID "abc", remote tag "r1" and local tag "l1" give
      // "abc;to-tag=r1;from-tag=l1".
      refer_to->setHeader("Replaces", call_id_of(consult->call) + ";to-tag=" + dialog->remote_tag +
                                          ";from-tag=" + dialog->local_tag);
      if (held->call->transferTo(refer_to) != 0) return refuse(std::string(kTransferFailed));
      return done("attended");
    }
    if (held->call->transferToAnother(consult->call) != 0)
      return refuse(std::string(kTransferFailed));
    return done("attended");
  }
  // The consultation has not been answered: the held party goes to its target directly.
  auto target = consult->call->getRemoteAddress();
  if (!target) return refuse("destinazione della consultazione sconosciuta");
  // The address is copied before the call is terminated, so it does not depend on the ended call.
  // Once terminate has run, the consultation is gone even if the transfer is then refused.
  auto addr = target->clone();
  consult->call->terminate();
  if (held->call->transferTo(addr) != 0) return refuse(std::string(kTransferFailed));
  return done("blind");
}

Reply Telephony::cmd_nvdeflect(const std::string& p) {
  auto pr = params::pair(p, "l'URI di destinazione");
  if (!pr) return refuse(pr.error());
  CallRec* rec = find_call(pr->first);
  if (!rec) return unknown_call(pr->first);
  auto addr = target(pr->second);
  if (!addr) return bad_uri(pr->second);
  // Redirecting answers the INVITE itself, so it works only before the call is accepted; an
  // answered call is moved with nvblind.
  if (!ringing_incoming(rec->call)) return refuse("la chiamata non sta squillando: " + pr->first);
  if (rec->call->redirectTo(addr) != 0) return refuse("deviazione non riuscita");
  return done();
}

// --- Extension watch -------------------------------------------------------------------------

void Telephony::subscribe(Watch& w) {
  auto addr = address(w.uri);
  if (!addr) return;
  AccountRec* acc = account_for_domain(addr->getDomain(), true);
  if (!acc) return;  // subscribes once an account of this domain has registered
  auto ev = core_->createSubscribe(addr, acc->proxy, "dialog", 600);
  if (!ev) return;
  ev->addCustomHeader("Accept", "application/dialog-info+xml");
  // Dialogs known from an earlier subscription are dropped, so that the new one starts from an
  // empty state.
  w.dialogs.clear();
  w.event = ev;
  // The event is entered here before the request is sent, so that an answer can be traced from the
  // event's C pointer back to the watch.
  watch_of_[ev->cPtr()] = w.uri;
  w.via = account_line::aor_key(acc->line.aor);
  w.subscribed_at = std::chrono::steady_clock::now();
  w.retry_at.reset();
  // Only a request that was really sent takes up a place in unanswered_, which pump_subscriptions
  // counts.
  if (ev->sendSubscribe(nullptr) != 0) forget_event(w);
  else unanswered_[ev->cPtr()] = w.subscribed_at;
}

void Telephony::want_subscription(Watch& w) {
  // A watch with a subscription needs no other, and the queued flag keeps the same watch from
  // entering the queue twice.
  if (w.event || w.queued) return;
  w.queued = true;
  to_subscribe_.push_back(w.uri);
}

void Telephony::pump_subscriptions() {
  // Enough in flight to keep a registrar busy, few enough for its receive buffer; an answer
  // that never comes ends its transaction within 32 s, so a slot is free again after that.
  constexpr std::size_t kInFlight = 32;
  constexpr auto kAnswerLimit = std::chrono::seconds(40);
  if (to_subscribe_.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  // Entries older than 40 s are dropped, which is past the 32 s in which a transaction ends, so a
  // lost answer cannot block a slot for good.
  std::erase_if(unanswered_, [&](const auto& u) { return now - u.second > kAnswerLimit; });
  // With 30 requests unanswered and 5 watches queued, two are sent and three stay queued. A watch
  // without a usable account takes no slot, so the loop moves on to the next.
  while (unanswered_.size() < kInFlight && !to_subscribe_.empty()) {
    std::string uri = std::move(to_subscribe_.front());
    to_subscribe_.pop_front();
    auto it = watches_.find(uri);
    // The queue holds addresses, not pointers, because nvunwatch may erase a watch that still
    // waits. If the same address is then watched again it stands in the queue twice: the first
    // entry clears queued and the second is skipped here.
    if (it == watches_.end() || !it->second.queued) continue;
    it->second.queued = false;
    if (!it->second.event) subscribe(it->second);
  }
}

Reply Telephony::cmd_nvwatch(const std::string& p) {
  auto list = params::addresses(p, false);
  if (!list) return refuse(list.error());
  // The whole list is checked before the first watch is added, so one bad address leaves watches_
  // unchanged.
  for (const auto& uri : *list)
    if (!address(uri)) return refuse("indirizzo non valido: «" + uri + "»");
  for (const auto& uri : *list) {
    if (watches_.contains(uri)) continue;
    Watch& w = watches_[uri];
    // subscribe and the queue work from w.uri, so it must be set before the watch is queued.
    w.uri = uri;
    want_subscription(w);
  }
  pump_subscriptions();
  return done();
}

Reply Telephony::cmd_nvunwatch(const std::string& p) {
  auto list = params::addresses(p, true);
  if (!list) return refuse(list.error());
  auto drop = [this](Watch& w) { end_subscription(w); };
  for (const auto& uri : *list) {
    // "*" drops all watches and the queue, and the rest of the list is not read.
    if (uri == "*") {
      for (auto& [u, w] : watches_) drop(w);
      watches_.clear();
      to_subscribe_.clear();
      break;
    }
    auto it = watches_.find(uri);
    // An address that is not watched is passed over, so the command can be repeated and still
    // succeed.
    if (it == watches_.end()) continue;
    drop(it->second);
    watches_.erase(it);
  }
  return done();
}

// --- Audio -----------------------------------------------------------------------------------

Reply Telephony::cmd_nvdevices() {
  // The list is read afresh first, so devices plugged in since the last reading are included.
  core_->reloadSoundDevices();
  return done(json::dump(devices::list(core_)));
}

Reply Telephony::cmd_audio(const std::string& p, bool source) {
  auto spec = audio_line::parse(p);
  if (!spec) return refuse(spec.error().message);
  auto dev = devices::find(core_, *spec,
                           source ? devices::Direction::Capture : devices::Direction::Playback,
                           source ? default_in_ : default_out_);
  if (!dev) return refuse("dispositivo audio sconosciuto: " + spec->driver + "/" + spec->device);
  (source ? source_ : player_) = *spec;
  // The first device chosen takes the core out of file mode; the hold music is set up again after
  // that switch.
  if (files_mode_) {
    files_mode_ = false;
    core_->setUseFiles(false);
    use_hold_music();
  }
  if (source) core_->setDefaultInputAudioDevice(dev);
  else core_->setDefaultOutputAudioDevice(dev);
  // The defaults serve later calls, while calls already running have to be moved one by one.
  for (const auto& call : core_->getCalls()) {
    if (source) call->setInputAudioDevice(dev);
    else call->setOutputAudioDevice(dev);
  }
  // Cancellation is one switch for the whole core: it stays on while either the source or the
  // player asks for it.
  core_->enableEchoCancellation(source_.aec || player_.aec);
  return done();
}

Reply Telephony::cmd_nvvolume(const std::string& p) {
  std::string t(text::trim(p));
  // Six digits at most keep stoul within its range, so it cannot throw; the real limit of 400 is
  // tested on the number.
  if (!text::is_ascii_digits(t) || t.size() > 6) return refuse("volume non valido: «" + t + "»");
  unsigned v = static_cast<unsigned>(std::stoul(t));
  if (v > 400) return refuse("volume oltre 400: " + t);
  // The percentage becomes decibels: 100 gives 0 dB, 50 about -6 dB and 400 about +12 dB. Zero has
  // no finite logarithm, so it gets a fixed -90 dB.
  volume_ = v;
  // A software gain on what the loudspeaker plays; the system mixer is left alone.
  core_->setPlaybackGainDb(v == 0 ? -90.0f : 20.0f * std::log10(v / 100.0f));
  return done(std::to_string(volume_));
}

}  // namespace telephony
