// The page's road into the core: one call's access decision, then the shell's own service
// or the command dispatcher, with the texts of a call that nothing serves.
#include "core/app/bridge.hpp"

namespace bridge {

void invoke(App& app, const Dispatcher& dispatcher, const acl::Caller& caller,
            std::string_view name, std::string_view args_text, const Services& services,
            Respond respond) {
  const bool own_page = caller.local && caller.window == acl::kMainWindow;
  if (acl::is_service_command(name)) {
    if (!acl::allowed(name, caller)) return respond(std::unexpected(acl::not_allowed(name)));
  } else if (!own_page) {
    return respond(std::unexpected(acl::not_allowed(name)));
  }

  json::Value args = json::Value::object();
  if (!args_text.empty()) {
    auto parsed = json::parse_value(args_text);
    if (!parsed) return respond(std::unexpected(parsed.error().display()));
    args = std::move(*parsed);
  }

  if (acl::is_service_command(name)) {
    std::optional<Result> served = services ? services(name, args) : std::nullopt;
    if (!served) return respond(std::unexpected(acl::not_found(name)));
    return respond(std::move(*served));
  }
  // The dispatcher consumes `respond` only for a name it knows.
  Respond keep = respond;
  if (!dispatcher.dispatch(app, name, args, std::move(respond)))
    keep(std::unexpected(acl::not_found(name)));
}

}  // namespace bridge
