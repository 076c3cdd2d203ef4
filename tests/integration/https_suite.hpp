// A test suite that speaks HTTPS on loopback: a test authority and a server certificate made
// once per suite, the client trusting the authority through its test seam, and no proxy of the
// machine's environment in the way.
#pragma once

#include "core/net/http.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "support/portal_double.hpp"

namespace integration {

inline constexpr const char* kProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                                  "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                                  "no_proxy",    "NO_PROXY"};

class HttpsSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto pki = test_support::TestPki::make();
    if (!pki) {
      error_ = pki.error();
      return;
    }
    pki_ = std::move(*pki);
    auto cert = pki_->server("localhost", {"DNS:localhost", "DNS:portal.test", "IP:127.0.0.1"});
    if (cert) cert_ = *cert;
    else error_ = cert.error();
  }
  static void TearDownTestSuite() {
    cert_.reset();
    pki_.reset();
  }

  // A suite that adds its own set-up calls this first and stops on a fatal failure.
  void SetUp() override {
    ASSERT_TRUE(pki_ && cert_) << error_;
    clear_proxies();
    http::set_test_roots(pki_->ca_pem());
  }
  void TearDown() override {
    http::set_test_roots("");
    clear_proxies();
  }

  static void clear_proxies() {
    for (const char* v : kProxyVariables) ::unsetenv(v);
  }
  static std::unique_ptr<test_support::PortalDouble> start(test_support::PortalDouble::Options o) {
    auto d = test_support::PortalDouble::start(std::move(o));
    if (!d) {
      ADD_FAILURE() << d.error();
      return nullptr;
    }
    return std::move(*d);
  }

  static inline std::unique_ptr<test_support::TestPki> pki_;
  static inline std::optional<test_support::CertFiles> cert_;
  static inline std::string error_;
};

}  // namespace integration
