// Accounts in the engine, the registration view and the line names of the accounts.
#include "core/app/accounts/registration.hpp"

#include "core/app/app_state.hpp"
#include "core/app/dispatcher.hpp"
#include "core/base/text.hpp"

using namespace std::chrono_literals;

namespace {

// Builds the type and param pair used both for entries of the registrations table and for the
// states reg_view makes up itself. Without a param the key is still present, as null.
json::Value state_of(const std::string& type, json::Value param = nullptr) {
  return json::Value{{"type", type}, {"param", std::move(param)}};
}

}  // namespace

// Reads the password, builds the engine's account line and waits up to 5 s for the reply. An
// account without a stored password is still passed on, with none; only a failed keychain read
// stops it. A missing reply and a reply that refuses the account are separate failures, and the
// second carries the engine's own text.
std::expected<void, std::string> AppState::add_ua(engine::Engine& eng,
                                                  const account::AccountEntry& entry) {
  account::AccountStore store(keychain());
  auto password = store.password(entry.config);
  if (!password) return std::unexpected(password.error().display());
  auto line = entry.config.to_baresip_line();
  if (!line) return std::unexpected(line.error().display());
  // This is a view into the password read above, which must therefore live until the engine call
  // returns.
  std::optional<std::string_view> pw;
  if (*password) pw = **password;
  auto reply = eng.add_account(*line, pw, 5s);
  if (!reply) return std::unexpected(reply.error().display());
  if (!reply->ok)
    return std::unexpected("Il motore SIP ha rifiutato l'account «" + entry.name() +
                           "»: " + std::string(text::trim(reply->data)));
  return {};
}

// Rebuilds the engine's accounts from nothing: watches dropped, all accounts removed, the table
// emptied, then each enabled entry added. One refused account does not stop the rest; the failures
// are joined with "; " and returned at the end.
std::expected<void, std::string> AppState::apply_accounts() {
  auto eng = engine();
  if (!eng) return std::unexpected(eng.error());
  drop_watches(**eng);
  (void)(*eng)->command("uadelall", std::nullopt, 5s);
  // With the table empty, an account that was added shows as REGISTERING until a state is stored
  // for it.
  registrations.lock()->clear();
  auto list = accounts();
  if (!list) return std::unexpected(list.error());
  std::string failures;
  for (const auto& entry : list->list) {
    if (!entry.enabled) continue;
    auto added = add_ua(**eng, entry);
    if (added) continue;
    // Keys are lower-case addresses, as in the lookup of reg_view; another form of key would leave
    // the failure unseen.
    registrations.lock()->insert_or_assign(text::ascii_lower(entry.config.aor()),
                                           state_of("REGISTER_FAIL", added.error()));
    if (!failures.empty()) failures += "; ";
    failures += added.error();
  }
  if (!failures.empty()) return std::unexpected(failures);
  return {};
}

// Replaces one line and leaves the others registered. With only `previous` it removes, with only
// `entry` it adds, with both it swaps, the old one going first so that an unchanged address can be
// added again. A null or disabled entry adds nothing and counts as success.
std::expected<void, std::string> AppState::apply_account(
    const std::optional<account::AccountConfig>& previous, const account::AccountEntry* entry) {
  auto eng = engine();
  if (!eng) return std::unexpected(eng.error());
  drop_watches(**eng);
  if (previous) {
    const std::string aor = previous->aor();
    (void)(*eng)->command("uadel", aor, 5s);
    registrations.lock()->erase(text::ascii_lower(aor));
  }
  std::expected<void, std::string> result;
  if (entry && entry->enabled) {
    result = add_ua(**eng, *entry);
    // A refused account shows as failed, not as registering for ever.
    if (!result)
      registrations.lock()->insert_or_assign(text::ascii_lower(entry->config.aor()),
                                             state_of("REGISTER_FAIL", result.error()));
  }
  // The watches were dropped at the start for every line, so they are brought back even when the
  // new account was refused.
  sync_extensions();
  return result;
}

// Gives the page one summary state plus the state of each account. The engine's own status wins
// while it is not ready; after that the counts over the enabled accounts decide.
json::Value AppState::reg_view() {
  const json::Value status = engine_status.get();
  auto list = accounts();
  // An unreadable list is shown as an empty one, so a ready engine then reports NO_ACCOUNT.
  const std::vector<account::AccountEntry> entries =
      list ? list->list : std::vector<account::AccountEntry>{};
  const auto table = registrations.get();

  json::Value items = json::Value::array();
  // n counts enabled accounts, k those working (registered, or set not to register) and f those
  // refused. With three enabled accounts, two registered and one failed, n is 3, k is 2 and f is
  // 1, which gives REGISTER_PARTIAL with "2 di 3".
  std::size_t n = 0, k = 0, f = 0;
  json::Value single_param = nullptr;
  for (const auto& e : entries) {
    json::Value st;
    if (!e.enabled) {
      // The settings decide before the table is consulted: a disabled account, or one with a
      // registration interval of 0, has no registration to wait for.
      st = state_of("DISABLED");
    } else if (e.config.regint == 0) {
      st = state_of("NO_REGISTER");
    } else {
      auto it = table.find(text::ascii_lower(e.config.aor()));
      st = it != table.end() ? it->second : state_of("REGISTERING");
    }
    const std::string type =
        st.contains("type") && st["type"].is_string() ? st["type"].get<std::string>() : "";
    const json::Value param = st.contains("param") ? st["param"] : json::Value();
    if (type != "DISABLED") {
      ++n;
      if (type == "REGISTER_OK" || type == "NO_REGISTER") ++k;
      if (type == "REGISTER_FAIL") ++f;
      // Overwritten by each enabled account, so it is meaningful only when n is 1, the one case
      // where it is used.
      single_param = param;
    }
    items.push_back(json::Value{{"id", e.id},
                                {"name", e.name()},
                                {"aor", e.config.aor()},
                                {"type", type},
                                {"param", param}});
  }

  json::Value view;
  const bool ready =
      status.is_object() && status.contains("type") && status["type"] == "ENGINE_READY";
  if (!ready) {
    view = status.is_object() ? status : json::Value::object();
  } else if (n == 0) {
    view = {{"type", "NO_ACCOUNT"}};
  } else if (k == n) {
    view = {{"type", "REGISTER_OK"},
            {"param", n == 1 ? json::Value() : json::Value(std::to_string(n) + " linee")}};
  } else if (k > 0) {
    view = {{"type", "REGISTER_PARTIAL"},
            {"param", std::to_string(k) + " di " + std::to_string(n)}};
  } else if (f == n) {
    // Requires every enabled account to have failed. With none working, one failed and one still
    // pending, the result is REGISTERING. The reason is given only for a single account, since
    // several may have failed for different reasons.
    view = {{"type", "REGISTER_FAIL"}, {"param", n == 1 ? single_param : json::Value()}};
  } else {
    view = {{"type", "REGISTERING"}};
  }
  // Added last because the branches above assign the whole view; each of them leaves an object, so
  // the key can be set in every case.
  view["accounts"] = std::move(items);
  return view;
}

namespace registration {

namespace {

Result registration_state(App& app) { return app.state.reg_view(); }

}  // namespace

// Runs in Sync mode: the view is built from the stored list and tables, with no request to the
// engine.
void register_commands(Dispatcher& d) {
  d.add("registration_state", Dispatcher::Mode::Sync, registration_state);
}

}  // namespace registration
