// A stand-in for the operator's portal on 127.0.0.1 (portal_double.py), and the certificates it
// serves, made with openssl for the test.
//
// `PortalDouble::start` runs one server: plain HTTP, HTTPS with a given certificate, or a proxy
// that tunnels every CONNECT to one port. Each request is answered from the routes the test
// sets with `answer` (or by the support desk it may keep) and is recorded, before its answer,
// for `requests`. Each server is its own origin; the process stops when the object goes.
#pragma once

#include "core/base/process.hpp"
#include "core/net/http.hpp"
#include "support/temp_dir.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

struct CertFiles {
  std::filesystem::path cert;
  std::filesystem::path key;
};

// A private certificate authority in a temporary folder.
class TestPki {
 public:
  static std::expected<std::unique_ptr<TestPki>, std::string> make();

  // The authority's certificate, for http::set_test_roots.
  const std::string& ca_pem() const { return ca_pem_; }
  const std::filesystem::path& ca_file() const { return ca_cert_; }
  // A server certificate for `alt_names` ("DNS:localhost", "IP:127.0.0.1"), signed by the
  // authority, or signed by its own key when `self_signed`.
  std::expected<CertFiles, std::string> server(const std::string& name,
                                               const std::vector<std::string>& alt_names,
                                               bool self_signed = false);

 private:
  TestPki() = default;
  TempDir dir_;
  std::filesystem::path ca_cert_, ca_key_;
  std::string ca_pem_;
  int serial_ = 0;
};

struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string encoding;  // "gzip" or "deflate": the body is sent encoded
  std::size_t pad = 0;   // blanks added after the body, before encoding
  double delay = 0;      // seconds before the answer starts
  double trickle = 0;    // seconds between the ten pieces of the body
};

struct Recorded {
  std::string method;
  std::string path;  // as sent: the target of a CONNECT, or an absolute address to a proxy
  std::vector<http::Header> headers;
  std::string body;
  // The first header of that name (case ignored), or null.
  const std::string* header(std::string_view name) const;
};

class PortalDouble {
 public:
  struct Options {
    std::optional<CertFiles> tls;            // HTTPS with this certificate
    std::optional<std::uint16_t> tunnel_to;  // a proxy: CONNECTs go to 127.0.0.1 at this port
    // A support desk under /v1/support, letting in only this device token: tickets opened,
    // listed, read and answered, each with an internal note of the staff. Routes set with
    // `answer` still come first.
    std::optional<std::string> support_token;
  };
  static std::expected<std::unique_ptr<PortalDouble>, std::string> start(Options options);
  ~PortalDouble();
  PortalDouble(const PortalDouble&) = delete;
  PortalDouble& operator=(const PortalDouble&) = delete;

  std::uint16_t port() const { return port_; }
  // "{scheme}://{host}:{port}"; the host defaults to localhost for HTTPS, 127.0.0.1 otherwise.
  std::string base(std::string host = {}) const;
  // Sets the answer for "METHOD /path" (the path with its query, as the client sends it).
  void answer(const std::string& method_path, Answer a);
  void clear_requests();
  std::vector<Recorded> requests() const;
  // What the server wrote to its standard error.
  std::string log() const;

 private:
  PortalDouble() = default;
  void write_routes() const;
  TempDir dir_;
  bool tls_ = false;
  std::uint16_t port_ = 0;
  std::vector<std::pair<std::string, Answer>> routes_;
  process::Child child_;
};

}  // namespace test_support
