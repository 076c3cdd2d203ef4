// Call control: the page's call commands, the account of a call, deflection, redirects,
// and the forwarding commands.
#include "core/app/calls/call_commands.hpp"

#include "core/app/app.hpp"
#include "core/app/app_state.hpp"
#include "core/app/dispatcher.hpp"
#include "core/base/text.hpp"
#include "core/history/history.hpp"
#include "core/prefs/settings.hpp"

#include <mutex>

using namespace std::chrono_literals;

namespace calls {

namespace {

using account::AccountEntry;
using Mode = Dispatcher::Mode;

// Sends through AppState::run: no engine, link errors and refusals (trimmed) become texts.
Result run_null(App& app, std::string_view command, std::string params) {
  // On success the engine's reply text is dropped and the page gets null.
  auto r = app.state.run(command, params);
  if (!r) return std::unexpected(r.error());
  return Output::null();
}

// A command whose refusal text is passed on exactly as received.
std::expected<std::string, std::string> send_untrimmed(App& app, std::string_view command,
                                                       std::string params) {
  // Same steps and the same 5 s limit as AppState::run, except that a refusal keeps its
  // surrounding white space and line ends.
  auto eng = app.state.engine();
  if (!eng) return std::unexpected(eng.error());
  auto reply = (*eng)->command(command, params, 5s);
  if (!reply) return std::unexpected(reply.error().display());
  if (!reply->ok) return std::unexpected(reply->data);
  return reply->data;
}

// Accepts one or more of 0-9, *, # and capital A-D: "12#" passes, while "", "a" and "1 2" fail.
// Refusing spaces also keeps the digits a single word in the command that send_dtmf builds.
bool valid_dtmf(std::string_view digits) {
  if (digits.empty()) return false;
  for (char c : digits)
    if (!((c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D'))) return false;
  return true;
}

}  // namespace

std::expected<AccountEntry, std::string> account_of_call(AppState& st, std::string_view call_id) {
  std::optional<std::string> aor;
  {
    // The address is copied out in a block of its own, so the lock is gone before the accounts
    // file is read; the engine reader thread takes the same lock on call events.
    auto map = st.call_accounts.lock();
    if (auto it = map->find(std::string(call_id)); it != map->end()) aor = it->second;
  }
  auto list = st.accounts();
  if (!list) return std::unexpected(list.error());
  if (aor)
    for (const auto& e : list->list)
      if (text::iequals_ascii(e.config.aor(), *aor)) return e;
  // Reached when the engine named no account for the call, and also when the one it named is no
  // longer in the list.
  const AccountEntry* def = list->effective_default();
  if (!def) return std::unexpected(std::string(account::kNoAccount));
  return *def;
}

std::expected<void, std::string> deflect_call(App& app, std::string_view call_id,
                                              std::string_view target) {
  auto acc = account_of_call(app.state, call_id);
  if (!acc) return std::unexpected(acc.error());
  auto uri = account::dial_uri(target, acc->config.domain);
  if (!uri) return std::unexpected(uri.error().display());
  auto eng = app.state.engine();
  if (!eng) return std::unexpected(eng.error());
  // Marked before the command is sent, because events of this call can reach the history while the
  // reply is still awaited. The lock lasts for this statement only, so it is not held during the
  // wait of up to 5 s.
  app.state.history.lock()->set_forwarded(call_id, std::string(target));
  auto reply = (*eng)->command("nvdeflect", std::string(call_id) + " " + *uri, 5s);
  if (reply && reply->ok) return {};
  // A refusal and a link error both end here: the call was not deflected, so the mark is taken
  // back.
  app.state.history.lock()->set_forwarded(call_id, std::nullopt);
  // A present reply means that the engine refused, and its text is passed on untrimmed; otherwise
  // the text is that of the link error.
  return std::unexpected(reply ? reply->data : reply.error().display());
}

void follow_redirect(App& app, const std::string& target, const std::string& aor) {
  // The target comes from the far end: only a single address or number is dialled.
  if (target.empty()) return;
  // next_code_point moves `at` forward, so white space outside ASCII is found as well. A space
  // inside the target would split it into further words of the command below.
  for (std::size_t at = 0; at < target.size();)
    if (text::is_white_space(text::next_code_point(target, at))) return;
  auto list = app.state.accounts();
  // Stands in when the accounts cannot be read or there is no default, so that the target can
  // still be checked.
  std::string domain = "localhost";
  if (list) {
    const AccountEntry* match = nullptr;
    for (const auto& e : list->list)
      if (!aor.empty() && text::iequals_ascii(e.config.aor(), aor)) {
        match = &e;
        break;
      }
    if (!match) match = list->effective_default();
    if (match) domain = match->config.domain;
  }
  // Only the check matters here: the built address is discarded and the command carries the target
  // as it was received.
  if (!account::dial_uri(target, domain)) return;
  auto eng = app.state.engine();
  // With an account address the call goes out on that account. Without one, the engine's plain
  // "dial" is used; with no engine, run returns an error that is ignored, as nobody waits for this
  // thread's result.
  if (eng && !aor.empty()) {
    (void)(*eng)->command("nvdial", aor + " " + target, 5s);
    return;
  }
  (void)app.state.run("dial", target);
}

// --- Commands ------------------------------------------------------------------------------

namespace {

Result get_forwarding(App& app) { return settings::forward_json(app.state.forward.get()); }

Result set_forwarding(App& app, ForwardSettings s) {
  // The target is checked only when forwarding is being turned on, so it can be switched off even
  // when the accounts cannot be read or the target would be refused.
  if (s.enabled) {
    auto list = app.state.accounts();
    if (!list) return std::unexpected(list.error());
    if (auto ok = check_forward_target(*list, s.target); !ok) return std::unexpected(ok.error());
  }
  // Lock order: prefs_writes, then the forwarding lock, which is held only to replace the
  // record: the engine reader thread never waits for the file.
  std::lock_guard writing(app.state.prefs_writes);
  // The file comes first: if the save fails, the copy in memory keeps the old settings and the
  // page gets the error.
  if (auto w = settings::save_forward(app.state.data_dir, s); !w) return std::unexpected(w.error());
  app.state.forward.set(std::move(s));
  return Output::null();
}

Result dial(App& app, std::string target, std::optional<std::string> wanted) {
  auto list = app.state.accounts();
  if (!list) return std::unexpected(list.error());
  // The account must be settled before the address is built, since its domain completes a bare
  // number. Account and target errors are thus reported before the engine is asked for.
  auto acc = dial_account(*list, wanted, target);
  if (!acc) return std::unexpected(acc.error());
  auto uri = account::dial_uri(target, acc->config.domain);
  if (!uri) return std::unexpected(uri.error().display());
  auto eng = app.state.engine();
  if (!eng) return std::unexpected(eng.error());
  auto reply = (*eng)->command("nvdial", acc->config.aor() + " " + *uri, 5s);
  if (!reply) return std::unexpected(reply.error().display());
  if (!reply->ok) return std::unexpected(std::string(text::trim(reply->data)));
  // The page gets the full address that was dialled, not the text it sent.
  return json::Value(*uri);
}

Result answer(App& app, std::string id) { return run_null(app, "accept", id); }

Result hangup(App& app, std::string id) { return run_null(app, "hangup", id); }

Result reject(App& app, std::string id) {
  // Ends the call with SIP status 486, so the caller is told the line is busy. For the id "abc"
  // the parameters are "abc scode=486 reason=Busy".
  return run_null(app, "hangup", id + " scode=486 reason=Busy");
}

Result set_hold(App& app, std::string id, bool hold) {
  auto eng = app.state.engine();
  if (!eng) return std::unexpected(eng.error());
  // Hold goes through the engine object's own method rather than a plain command, so run_null does
  // not fit; a refusal is passed on untrimmed.
  auto reply = (*eng)->hold_music(id, hold, 5s);
  if (!reply) return std::unexpected(reply.error().display());
  if (!reply->ok) return std::unexpected(reply->data);
  return Output::null();
}

Result set_mute(App& app, std::string id, bool muted) {
  // The wanted state is sent, not a toggle: "abc on" or "abc off". A repeated request therefore
  // asks for the same state again.
  return run_null(app, "nvmute", id + (muted ? " on" : " off"));
}

Result send_dtmf(App& app, std::string id, std::string digits) {
  if (!valid_dtmf(digits)) return std::unexpected(std::string("Tono DTMF non valido"));
  return run_null(app, "nvdtmf", id + " " + digits);
}

Result transfer(App& app, std::string id, std::string target) {
  // The domain comes from the account that carries the call, so a bare extension is completed for
  // that line and not for the default one, unless the call's account is unknown.
  auto acc = account_of_call(app.state, id);
  if (!acc) return std::unexpected(acc.error());
  auto uri = account::dial_uri(target, acc->config.domain);
  if (!uri) return std::unexpected(uri.error().display());
  return run_null(app, "nvblind", id + " " + *uri);
}

Result attended_transfer(App& app, std::string held, std::string consult) {
  // Both ids name existing calls, the held one first, so no address is built. The engine's reply
  // text goes back to the page unchanged.
  auto r = send_untrimmed(app, "nvxfer", held + " " + consult);
  if (!r) return std::unexpected(r.error());
  return json::Value(*r);
}

Result deflect(App& app, std::string id, std::string target) {
  // Shares deflect_call with automatic forwarding, so both mark the history in the same way.
  auto r = deflect_call(app, id, target);
  if (!r) return std::unexpected(r.error());
  return Output::null();
}

}  // namespace

void register_commands(Dispatcher& d) {
  // One descriptor serves the commands that act on a single call. Each tuple lists its arguments
  // in the order of the handler's parameters after `app`; swapping two text arguments would still
  // compile and mix up their values.
  const auto call_id = arg::text("callId");
  d.add("get_forwarding", Mode::Sync, get_forwarding);
  d.add("set_forwarding", Mode::Sync,
        std::tuple{
            arg::record<ForwardSettings>("settings", "ForwardSettings", settings::read_forward)},
        set_forwarding);
  d.add("dial", Mode::Sync, std::tuple{arg::text("target"), arg::text_or_null("account")}, dial);
  d.add("answer", Mode::Sync, std::tuple{call_id}, answer);
  d.add("hangup", Mode::Sync, std::tuple{call_id}, hangup);
  d.add("reject", Mode::Sync, std::tuple{call_id}, reject);
  d.add("set_hold", Mode::Sync, std::tuple{call_id, arg::boolean("hold")}, set_hold);
  d.add("set_mute", Mode::Sync, std::tuple{call_id, arg::boolean("muted")}, set_mute);
  d.add("send_dtmf", Mode::Sync, std::tuple{call_id, arg::text("digits")}, send_dtmf);
  d.add("transfer", Mode::Sync, std::tuple{call_id, arg::text("target")}, transfer);
  d.add("attended_transfer", Mode::Sync, std::tuple{arg::text("heldId"), arg::text("consultId")},
        attended_transfer);
  d.add("deflect", Mode::Sync, std::tuple{call_id, arg::text("target")}, deflect);
}

}  // namespace calls
