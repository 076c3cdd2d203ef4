// The portal's configuration document: its record readers and the rule a document must pass.
#include "core/accounts/provisioning.hpp"

#include "core/base/text.hpp"
#include "core/net/http.hpp"

namespace provisioning {

namespace {

using json::field;
using json::Missing;

// The document is read as a whole JSON value, where a key given twice already kept its last
// value; the records say so too, for a reader handed a parse tree.
const json::RecordSpec<Tenant>& tenant_spec() {
  // No key is required here: an empty tenant object reads as a tenant with an empty name.
  static const json::RecordSpec<Tenant> spec{
      "Tenant",
      {field<Tenant>("name", &Tenant::name, json::read_string, Missing::Default)},
      /*by_position=*/true,
      json::Duplicates::LastWins};
  return spec;
}

// The order of the fields is also the order of the values in the array form: ["Anna", "12",
// "Vendite"] reads as name, number, department, so moving a field changes what such an array
// means. Name and number have no default, and an extension lacking either makes the whole document
// fail.
const json::RecordSpec<Extension>& extension_spec() {
  using E = Extension;
  static const json::RecordSpec<E> spec{
      "Extension",
      {
          field<E>("name", &E::name, json::read_string),
          field<E>("number", &E::number, json::read_string),
          field<E>("department", &E::department, json::read_string, Missing::Default),
      },
      /*by_position=*/true,
      json::Duplicates::LastWins};
  return spec;
}

// Gives the list the one-argument shape that a field's reader needs; the elements go through
// read_extension, so one that does not read fails the list.
std::expected<std::vector<Extension>, json::Error> read_extensions(const json::Node& n) {
  return json::read_vec<Extension>(n, read_extension);
}

const json::RecordSpec<ProvConfig>& config_spec() {
  using C = ProvConfig;
  // Only the account is required. A document with nothing else still reads, with an unnamed
  // tenant, no extensions and no refresh interval.
  static const json::RecordSpec<C> spec{
      "ProvConfig",
      {
          field<C>("tenant", &C::tenant, read_tenant, Missing::Default),
          field<C>("account", &C::account, read_prov_account),
          field<C>("extensions", &C::extensions, read_extensions, Missing::Default),
          field<C>("refresh_secs", &C::refresh_secs, json::read_opt_u64, Missing::Default),
      },
      /*by_position=*/true,
      json::Duplicates::LastWins};
  return spec;
}

}  // namespace

std::expected<Tenant, json::Error> read_tenant(const json::Node& n) {
  return json::read_record(n, tenant_spec());
}

std::expected<Extension, json::Error> read_extension(const json::Node& n) {
  return json::read_record(n, extension_spec());
}

std::expected<ProvAccount, json::Error> read_prov_account(const json::Node& n) {
  // The account's settings stand directly in this object, beside its password.
  if (!n.is_object()) return std::unexpected(json::invalid_type(n, "struct ProvAccount"));
  // The settings reader gets the whole object, password included, so it has to pass over that key.
  auto config = account::read_config(n);
  if (!config) return std::unexpected(std::move(config.error()));
  ProvAccount out{std::move(*config), std::nullopt};
  const json::Node* password = nullptr;
  // The loop does not stop at the first match: the last password given wins, in line with the
  // LastWins of the other records.
  for (const json::Member& m : n.members)
    if (m.key == "password") password = &m.value;
  if (password) {
    auto p = json::read_opt_string(*password);
    if (!p) return std::unexpected(std::move(p.error()));
    out.password = std::move(*p);
  }
  return out;
}

std::expected<ProvConfig, json::Error> read_prov_config(const json::Node& n) {
  return json::read_record(n, config_spec());
}

// The checks run from shape to content and the first fault ends them, so the later ones can rely
// on a fully read document.
Result<ProvConfig> parse_config(const json::Node& document) {
  auto config = read_prov_config(document);
  if (!config) return std::unexpected(ProvError::bad_response(config.error().display()));
  if (auto valid = config->account.config.validate(); !valid)
    return std::unexpected(ProvError::bad_response("account: " + valid.error().display()));
  // An absent password passes: apply_provisioned then keeps the one in the keychain. One that is
  // present must have at least one character and no NUL.
  if (const auto& pw = config->account.password;
      pw && (pw->empty() || pw->find('\0') != std::string::npos))
    return std::unexpected(ProvError::bad_response("password vuota o non valida"));
  // One blank number refuses the whole document, not just that extension. A blank name passes,
  // since contacts() then builds one from the number.
  for (const Extension& e : config->extensions)
    if (text::is_blank(e.number))
      return std::unexpected(ProvError::bad_response("interno senza numero: " + e.name));
  return std::move(*config);
}

// Works by the same rule as the overload above; a text that does not parse ends as BadResponse
// too, so callers handle one kind of fault.
Result<ProvConfig> parse_config(std::string_view body) {
  auto document = json::parse_as_value(body, http::kMaxValues);
  if (!document) return std::unexpected(ProvError::bad_response(document.error().display()));
  return parse_config(*document);
}

}  // namespace provisioning
