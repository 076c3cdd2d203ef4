// The page's support commands: the support view, the ticket commands and support by mail.
#include "core/app/support/support_commands.hpp"

#include "core/app/accounts/provisioning_flow.hpp"
#include "core/app/app.hpp"
#include "core/app/app_state.hpp"
#include "core/app/dispatcher.hpp"
#include "core/app/support/report.hpp"
#include "core/base/error.hpp"
#include "core/desktop/shell.hpp"
#include "core/support/client.hpp"
#include "core/support/mail.hpp"
#include "core/support/records.hpp"

#include <optional>
#include <type_traits>

namespace support {

namespace {

// Answers the page's support requests by joining the portal activation, the portal client and the
// report builder. A ticket command first asks for the portal's server and token, refuses with the
// support address when there is none, then makes its call and lets page_result shape the outcome.
// The status command instead reports a missing activation or a failed call inside its view, and
// the mail command works without any activation. Registration at the end binds each function to
// its name, mode and arguments.
std::string not_activated() {
  return "Questo PC non è attivato con il portale: scrivi all'assistenza (" +
         std::string(kSupportEmail) + ")";
}

// The branch is picked at compile time, so a result type needs only the conversion its own branch
// uses: to_json for Created, to_text for the others.
template <class T>
::Result page_result(const Expected<T>& r) {
  if (!r) return std::unexpected(err(r.error()));
  if constexpr (std::is_same_v<T, Created>) return to_json(*r);
  else return Output::written(to_text(*r));
}

::Result support_status(App& app) {
  SupportView view;
  view.support_email = kSupportEmail;
  // Built before the portal is consulted, so the page has the technical text even when the PC is
  // not activated or the portal does not answer.
  view.tech = tech_info(app.state, true);
  if (auto a = provisioning::portal(app.state)) {
    view.via_portal = true;
    if (auto info = status(a->server, a->token)) {
      view.enabled = info->enabled;
      view.email = info->email;
      view.name = info->name;
    } else {
      // The failure travels in the view and the command itself succeeds; via_portal stays true,
      // which tells this case from a PC that is not activated.
      view.error = err(info.error());
    }
  }
  return to_json(view);
}

::Result support_list(App& app, bool aperti) {
  auto a = provisioning::portal(app.state);
  if (!a) return std::unexpected(not_activated());
  return page_result(list(a->server, a->token, aperti));
}

::Result support_ticket(App& app, std::uint64_t id) {
  auto a = provisioning::portal(app.state);
  if (!a) return std::unexpected(not_activated());
  return page_result(detail(a->server, a->token, id));
}

::Result support_create(App& app, std::string oggetto, std::string descrizione,
                        std::string priorita, bool allega) {
  auto a = provisioning::portal(app.state);
  if (!a) return std::unexpected(not_activated());
  // Gathered only once the activation is known, so a refused request does not read the accounts
  // and the log for nothing.
  const json::Value context = ticket_context(app.state, allega);
  return page_result(create(a->server, a->token, oggetto, descrizione, priorita, context));
}

::Result support_reply(App& app, std::uint64_t id, std::string testo) {
  auto a = provisioning::portal(app.state);
  if (!a) return std::unexpected(not_activated());
  return page_result(reply(a->server, a->token, id, testo));
}

// The mail never carries the engine log; nothing is sent by the program itself.
::Result support_mail(App& app, std::string oggetto, std::string descrizione, bool allega) {
  // The mail has no priority, so the default fills that argument. From here on the returned texts
  // are used, not the raw arguments.
  auto texts = check_ticket(oggetto, descrizione, kDefaultPriority);
  if (!texts) return std::unexpected(err(texts.error()));
  std::string body = texts->descrizione;
  if (allega) body += "\n\n-- Dati tecnici --\n" + tech_info(app.state, false);
  const std::string link = mailto(kSupportEmail, "[Nuvora] " + texts->oggetto, body, kMailLimit);
  if (auto opened = app.shell.open_url(link); !opened) return std::unexpected(opened.error());
  return Output::null();
}

}  // namespace

void register_commands(Dispatcher& d) {
  using M = Dispatcher::Mode;
  // The entries of each tuple must follow the order of the function's parameters after `app`.
  // Swapping two text entries, such as "oggetto" and "descrizione", would still compile and would
  // exchange their values.
  d.add("support_status", M::Async, support_status);
  d.add("support_create", M::Async,
        std::tuple{arg::text("oggetto"), arg::text("descrizione"), arg::text("priorita"),
                   arg::boolean("allega")},
        support_create);
  d.add("support_list", M::Async, std::tuple{arg::boolean("aperti")}, support_list);
  d.add("support_ticket", M::Async, std::tuple{arg::unsigned_number("id")}, support_ticket);
  d.add("support_reply", M::Async, std::tuple{arg::unsigned_number("id"), arg::text("testo")},
        support_reply);
  d.add("support_mail", M::Sync,
        std::tuple{arg::text("oggetto"), arg::text("descrizione"), arg::boolean("allega")},
        support_mail);
}

}  // namespace support
