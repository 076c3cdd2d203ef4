// The operator's portal for the provisioning tests: a portal double over HTTPS on loopback,
// trusted through the test roots, and the documents it answers with.
#pragma once

#include "core/base/json.hpp"
#include "core/net/http.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "https_suite.hpp"
#include "support/portal_double.hpp"

namespace integration {

// One extension of the directory: name, number, department.
struct Ext {
  std::string name;
  std::string number;
  std::string department;
};

// A configuration document with the managed account `user`@`domain`.
inline json::Value config_doc(const std::string& user, const std::string& domain,
                              std::optional<std::string> password, const std::vector<Ext>& exts,
                              std::optional<int> refresh_secs = 900,
                              const std::string& display_name = "Centralino",
                              const std::string& tenant = "Rossi S.r.l.") {
  json::Value account = {{"display_name", display_name}, {"username", user}, {"domain", domain},
                         {"transport", "udp"},           {"regint", 300},    {"pbx", true}};
  if (password) account["password"] = *password;
  json::Value extensions = json::Value::array();
  for (const Ext& e : exts)
    extensions.push_back({{"name", e.name}, {"number", e.number}, {"department", e.department}});
  json::Value doc = {
      {"tenant", {{"name", tenant}}}, {"account", account}, {"extensions", extensions}};
  if (refresh_secs) doc["refresh_secs"] = *refresh_secs;
  return doc;
}

// The certificate authority and the portal's certificate, made once per test program.
class PortalPki {
 public:
  static PortalPki& get() {
    static PortalPki pki;
    return pki;
  }
  const std::string& error() const { return error_; }
  const std::optional<test_support::CertFiles>& cert() const { return cert_; }
  const std::string& ca_pem() const { return pki_ ? pki_->ca_pem() : empty_; }

 private:
  PortalPki() {
    auto pki = test_support::TestPki::make();
    if (!pki) {
      error_ = pki.error();
      return;
    }
    pki_ = std::move(*pki);
    auto cert = pki_->server("localhost", {"DNS:localhost", "IP:127.0.0.1"});
    if (cert) cert_ = *cert;
    else error_ = cert.error();
  }
  std::unique_ptr<test_support::TestPki> pki_;
  std::optional<test_support::CertFiles> cert_;
  std::string error_;
  std::string empty_;
};

// A portal double over HTTPS, with this process trusting it and no proxy in the way.
inline std::unique_ptr<test_support::PortalDouble> start_portal() {
  auto& pki = PortalPki::get();
  if (!pki.cert()) {
    ADD_FAILURE() << pki.error();
    return nullptr;
  }
  for (const char* v : kProxyVariables) ::unsetenv(v);
  http::set_test_roots(pki.ca_pem());
  auto d = test_support::PortalDouble::start({.tls = pki.cert()});
  if (!d) {
    ADD_FAILURE() << d.error();
    return nullptr;
  }
  return std::move(*d);
}

// The activation answer: the token and the document.
inline test_support::Answer activation(const std::string& token, const json::Value& doc) {
  return {.status = 201, .body = json::dump(json::Value{{"device_token", token}, {"config", doc}})};
}

// Arguments of `activate_device`.
inline std::string activate_args(const std::string& server, const std::string& code) {
  return json::dump(json::Value{{"server", server}, {"code", code}});
}

}  // namespace integration
