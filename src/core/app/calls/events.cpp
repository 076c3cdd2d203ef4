// Engine events: call state, registrations, extension states, history, forwarding,
// redirects, the incoming-call notice, and the page's "sip-event".
#include "core/app/calls/events.hpp"

#include "core/app/app.hpp"
#include "core/app/app_state.hpp"
#include "core/app/calls/call_commands.hpp"
#include "core/base/text.hpp"
#include "core/contacts/contacts.hpp"
#include "core/desktop/shell.hpp"
#include "core/desktop/window.hpp"
#include "core/history/history.hpp"

#include <thread>

using namespace std::chrono_literals;

namespace events {

namespace {

// A missing key and a value that is not a string both give "". Use opt_text where absent and empty
// must be told apart.
std::string text_of(const json::Value& ev, const char* key) {
  auto it = ev.find(key);
  return it != ev.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> opt_text(const json::Value& ev, const char* key) {
  auto it = ev.find(key);
  if (it != ev.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

// These types are discarded before they touch any state or reach the page; "CALL_LOCAL_SDP", for
// example, matches by its ending.
bool dropped(const std::string& type) {
  return type.starts_with("VU_") || type.ends_with("_SDP") || type == "CALL_RTCP" ||
         type == "MODULE";
}

// Closes calls the history still holds as in progress when their engine is gone.
void close_orphaned_calls(App& app) {
  bool closed = false;
  {
    auto h = app.state.history.lock();
    closed = h->close_all_active("Motore telefonico fermato");
  }
  // Sent after the history lock is released, and only if a call was really closed.
  if (closed) app.shell.emit("history-updated", json::Value());
}

void engine_stopped(App& app) {
  AppState& st = app.state;
  // This share keeps the engine object alive, so the pointer comparison below cannot match a new
  // engine placed at the same address.
  const auto stored = st.running_engine.get();
  if (stored) {
    // A process that has just died closes its connection a moment before it can be reaped:
    // give it that moment before taking it for alive.
    for (int i = 0; i < 25 && stored->is_running(); ++i) std::this_thread::sleep_for(20ms);
    if (stored->is_running()) return;  // the stop of an engine already replaced
  }
  // Held until the tables below are cleared, so no new engine can be stored halfway and lose its
  // fresh entries. The status, registration and call-account locks are taken inside it, one after
  // the other; code that needs two of them must keep this order.
  auto slot = st.running_engine.lock();
  if (*slot && *slot != stored && (*slot)->is_running()) return;  // replaced meanwhile
  slot->reset();
  {
    // A start that failed after connecting keeps its reason rather than a bare stop.
    auto status = st.engine_status.lock();
    if (status->value("type", "") != "ENGINE_FAILED")
      *status = json::Value{{"type", "ENGINE_STOPPED"}};
  }
  // Registrations and call owners belong to the engine that ended; left in place, they would make
  // accounts look registered with no engine running.
  st.registrations.lock()->clear();
  st.call_accounts.lock()->clear();
  // Released early because closing the calls takes the history lock and sends to the page.
  slot.unlock();
  close_orphaned_calls(app);
}

// True when the call was handed to automatic forwarding.
bool forward_if_on(App& app, const json::Value& ev) {
  ForwardSettings fw = app.state.forward.get();
  if (!fw.enabled || fw.target.empty()) return false;
  const std::string id = text_of(ev, "id");
  // deflect_call waits up to 5 s for a reply, which the engine reader thread must not do. The id
  // and target are copied, since the event may be gone by then; the page hears "call-forwarded"
  // only on success.
  std::thread([&app, id, target = fw.target] {
    if (calls::deflect_call(app, id, target))
      app.shell.emit("call-forwarded", json::Value{{"id", id}, {"target", target}});
  }).detach();
  // Says that the attempt was started, not that it succeeded.
  return true;
}

void follow_redirect_if_outgoing(App& app, const json::Value& ev) {
  if (text_of(ev, "direction") != "outgoing") return;
  auto param = opt_text(ev, "param");
  if (!param) return;
  // The target is what follows the first comma, trimmed: "1, 200" gives "200". Later commas stay
  // in the target, and a parameter without a comma is ignored.
  const auto comma = param->find(',');
  if (comma == std::string::npos) return;
  const std::string target(text::trim(std::string_view(*param).substr(comma + 1)));
  const std::string aor = text_of(ev, "accountaor");
  // On its own thread because placing the call waits for an engine reply.
  std::thread([&app, target, aor] { calls::follow_redirect(app, target, aor); }).detach();
}

std::size_t enabled_accounts(AppState& st) {
  auto list = st.accounts();
  // An unreadable list counts as no accounts, which makes the notice leave out the line name.
  if (!list) return 0;
  std::size_t n = 0;
  for (const auto& e : list->list) n += e.enabled ? 1 : 0;
  return n;
}

}  // namespace

// Takes the address-book name first, then a display name that is not empty, then the address. The
// "contact" field is there only if on_engine_event found the number in the book.
std::string caller_text(const json::Value& ev) {
  if (auto contact = opt_text(ev, "contact")) return *contact;
  if (auto name = opt_text(ev, "peerdisplayname"); name && !name->empty()) return *name;
  if (auto uri = opt_text(ev, "peeruri")) return *uri;
  return "Numero sconosciuto";
}

void incoming_call_notice(App& app, const json::Value& ev) {
  // The line is named only when two or more accounts are enabled; with one it would tell the user
  // nothing. The accounts file is read only if the event has a line.
  const auto line = opt_text(ev, "line");
  const std::string title = line && enabled_accounts(app.state) >= 2
                                ? "Chiamata in arrivo su " + *line
                                : std::string("Chiamata in arrivo");
  app.shell.notify(title, caller_text(ev));
  // The notification above is shown even without a window; all that follows needs one.
  if (!app.shell.has_main_window()) return;
  const WindowPrefs prefs = app.state.window.get();
  if (!prefs.front_on_ring) {
    app.shell.window_request_attention(Attention::Informational);
    return;
  }
  window::show_main(app.shell);
  if (!prefs.always_on_top) {
    // Lifts the window above the others without keeping it there.
    app.shell.window_set_always_on_top(true);
    app.shell.window_set_always_on_top(false);
  }
  const auto focused = app.shell.window_is_focused();
  // A failed focus query counts as not focused, so in doubt the user's attention is still
  // requested.
  if (!focused || !*focused) app.shell.window_request_attention(Attention::Critical);
}

void on_engine_event(App& app, const json::Value& incoming) {
  AppState& st = app.state;
  // Works on a copy, because contact, company and line are added for the history, the notice and
  // the page. An event that is not an object becomes an empty one, so the lookups below find
  // nothing.
  json::Value ev = incoming.is_object() ? incoming : json::Value::object();
  const std::string cls = text_of(ev, "class");
  const std::string type = text_of(ev, "type");
  if (dropped(type)) return;
  const auto aor = opt_text(ev, "accountaor");

  if (cls == "call") {
    if (auto peer = opt_text(ev, "peeruri")) {
      // The lock spans the use of `c`, which points into the address book; the name and company
      // are copied into the event.
      auto book = st.contacts.lock();
      if (const auto* c = book->find_by_number(*peer)) {
        ev["contact"] = c->name;
        ev["company"] = c->company;
      }
    }
    if (auto id = opt_text(ev, "id"); id && aor) {
      auto map = st.call_accounts.lock();
      // The entry lives until the call closes, and each earlier event renews it; account_of_call
      // reads it to choose the right line.
      if (type == "CALL_CLOSED") map->erase(*id);
      else (*map)[*id] = *aor;
    }
    const auto names = st.line_names();
    // line_names uses lower-case keys, so the address is lowered before the lookup. An event
    // without an account looks up "" and normally gets no line.
    if (auto it = names.find(text::ascii_lower(aor.value_or(""))); it != names.end())
      ev["line"] = it->second;
  }

  if (cls == "register" || type.starts_with("REGISTER") || type == "UNREGISTERING") {
    if (aor) {
      auto it = ev.find("param");
      // Only the latest state of each account is kept, under the lower-case address that
      // sync_extensions also looks up.
      st.registrations.lock()->insert_or_assign(
          text::ascii_lower(*aor),
          json::Value{{"type", type}, {"param", it != ev.end() ? *it : json::Value()}});
    }
    // Comes after the state is stored: the watch is carried by a registered account, so the run
    // must be able to see this registration.
    if (type == "REGISTER_OK") st.resync_extensions();
  }

  if (type == "EXT_STATE") {
    const std::string uri = text_of(ev, "uri");
    const std::string state = opt_text(ev, "state").value_or("unknown");
    std::optional<std::string> number;
    {
      auto w = st.ext_watch.lock();
      // A report for an address no longer watched is ignored, so a late one cannot bring back a
      // state that sync_extensions removed.
      if (auto it = w->watched.find(uri); it != w->watched.end()) {
        number = it->second;
        w->states[it->second] = state;
      }
    }
    if (number) app.shell.emit("ext-state", json::Value{{"number", *number}, {"state", state}});
    // Extension states reach the page as "ext-state" only, not as "sip-event".
    return;
  }

  if (type == "ENGINE_STOPPED") engine_stopped(app);

  if (cls == "call") {
    bool closed = false;
    {
      auto h = st.history.lock();
      // The history gets the enriched event, so this must stay after the contact and line lookups.
      closed = h->on_event(ev);
    }
    if (closed) app.shell.emit("history-updated", json::Value());
  }

  // A call handed to forwarding raises no notice and no window, but the page still gets its event.
  if (type == "CALL_INCOMING" && forward_if_on(app, ev)) {
    app.shell.emit("sip-event", ev);
    return;
  }
  if (type == "CALL_REDIRECT") follow_redirect_if_outgoing(app, ev);
  // The event is captured by value because the worker may run after this function has returned.
  if (type == "CALL_INCOMING") st.notices.post([&app, ev] { incoming_call_notice(app, ev); });
  app.shell.emit("sip-event", ev);
}

}  // namespace events
