// A stand-in for the operator's portal on 127.0.0.1, and its certificates.
#include "support/portal_double.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "core/base/fs.hpp"
#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "support/ports.hpp"

namespace test_support {
namespace {

namespace fs = std::filesystem;

// Bytes travel to and from the Python side as the code points 0-255 of JSON strings.
std::string as_code_points(std::string_view bytes) {
  // Each byte becomes one code point of the same value, so 0xE9 is written as the two UTF-8 bytes
  // C3 A9 and even a binary body stays valid JSON text.
  std::string out;
  // The loop variable is unsigned because plain char may be signed: 0xE9 would then widen from -23
  // instead of 233.
  for (unsigned char c : bytes) text::append_utf8(out, c);
  return out;
}

// Undoes as_code_points: the UTF-8 pair C3 A9 is read as code point 0xE9 and kept as that single
// byte.
std::string as_bytes(std::string_view points) {
  std::string out;
  // The loop has no step of its own; next_code_point moves `pos` past what it reads.
  for (std::size_t pos = 0; pos < points.size();)
    out += static_cast<char>(text::next_code_point(points, pos) & 0xFF);
  return out;
}

// Runs one openssl command to its end inside `dir`. A command that cannot be spawned and one that
// exits with a non-zero status give different error texts.
std::expected<void, std::string> openssl(const fs::path& dir, std::vector<std::string> args) {
  // Appending keeps the output of earlier commands, so the error text below carries the log of the
  // whole folder, with the failing command last.
  const int log =
      ::open((dir / "openssl.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  process::SpawnOptions so;
  so.exe = "/usr/bin/openssl";
  so.args = std::move(args);
  so.cwd = dir;
  so.stdout_fd = log;
  so.stderr_fd = log;
  auto child = process::spawn(so);
  ::close(log);
  if (!child) return std::unexpected("openssl: " + child.error().message());
  if (child->wait() != 0) {
    auto text = fsutil::read_file(dir / "openssl.log");
    return std::unexpected("openssl failed: " + text.value_or(""));
  }
  return {};
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : std::string(sep)) + p;
  return out;
}

}  // namespace

// --- Certificates -----------------------------------------------------------------------------

std::expected<std::unique_ptr<TestPki>, std::string> TestPki::make() {
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<TestPki> pki(new TestPki());
  const fs::path& d = pki->dir_.path();
  pki->ca_cert_ = d / "ca.pem";
  pki->ca_key_ = d / "ca.key";
  // CA:TRUE and keyCertSign are what let clients accept certificates signed by this one. The key
  // is left unencrypted so that no command stops to ask for a passphrase.
  auto made = openssl(
      d, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-noenc",
          "-keyout", pki->ca_key_.string(), "-out", pki->ca_cert_.string(), "-days", "2", "-subj",
          "/CN=Nuvora test authority", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
          "keyUsage=critical,keyCertSign,cRLSign"});
  if (!made) return std::unexpected(made.error());
  auto pem = fsutil::read_file(pki->ca_cert_);
  if (!pem) return std::unexpected(std::string("ca.pem unreadable"));
  pki->ca_pem_ = *pem;
  return pki;
}

// Every call writes files under a new stem, so certificates handed out earlier stay usable. The
// first call gives server-1.pem and server-1.key.
std::expected<CertFiles, std::string> TestPki::server(const std::string& name,
                                                      const std::vector<std::string>& alt_names,
                                                      bool self_signed) {
  const fs::path& d = dir_.path();
  const std::string stem = "server-" + std::to_string(++serial_);
  CertFiles f{d / (stem + ".pem"), d / (stem + ".key")};
  // Clients match the host against these alternative names, so `name`, which only fills the
  // subject, does not make a host valid by itself.
  const std::string san = "subjectAltName=" + join(alt_names, ",");
  // The authority takes no part here: a client that trusts only ca.pem refuses this certificate.
  if (self_signed) {
    auto made =
        openssl(d, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-noenc", "-keyout", f.key.string(), "-out", f.cert.string(), "-days", "2",
                    "-subj", "/CN=" + name, "-addext", san});
    if (!made) return std::unexpected(made.error());
    return f;
  }
  const fs::path csr = d / (stem + ".csr");
  const fs::path ext = d / (stem + ".ext");
  // The extensions go in at signing, from this file, because the request made below carries none
  // of them.
  if (!fsutil::replace_file(ext, san + "\nbasicConstraints=CA:FALSE\n"
                                       "keyUsage=critical,digitalSignature\n"
                                       "extendedKeyUsage=serverAuth\n"))
    return std::unexpected(std::string("extensions not written"));
  auto req =
      openssl(d, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-noenc",
                  "-keyout", f.key.string(), "-out", csr.string(), "-subj", "/CN=" + name});
  if (!req) return std::unexpected(req.error());
  // The serial number follows the counter, 1001 for the first call, as one issuer must not give
  // two certificates the same number.
  auto sign = openssl(d, {"x509", "-req", "-in", csr.string(), "-CA", ca_cert_.string(), "-CAkey",
                          ca_key_.string(), "-set_serial", std::to_string(1000 + serial_), "-days",
                          "2", "-out", f.cert.string(), "-extfile", ext.string()});
  if (!sign) return std::unexpected(sign.error());
  return f;
}

// --- The server -------------------------------------------------------------------------------

const std::string* Recorded::header(std::string_view name) const {
  // The result points into this object's own list, so the Recorded must outlive it; requests()
  // returns copies, which the caller has to keep.
  for (const auto& h : headers)
    if (text::iequals_ascii(h.name, name)) return &h.value;
  return nullptr;
}

// Makes up to five tries, each with a new port and up to ten seconds to begin accepting. A failed
// spawn returns at once, without another try.
std::expected<std::unique_ptr<PortalDouble>, std::string> PortalDouble::start(Options options) {
  std::unique_ptr<PortalDouble> d(new PortalDouble());
  d->tls_ = options.tls.has_value();
  // Puts an empty routes.json in place before the server process exists.
  d->write_routes();
  for (int attempt = 0; attempt < 5; ++attempt) {
    d->port_ = free_port();
    process::SpawnOptions so;
    so.exe = "/usr/bin/python3";  // Debian's, with its ssl module
    so.args = {std::string(NUVORA_SUPPORT_DIR) + "/portal_double.py", "--dir",
               d->dir_.path().string(), "--port", std::to_string(d->port_)};
    if (options.tls)
      so.args.insert(so.args.end(),
                     {"--cert", options.tls->cert.string(), "--key", options.tls->key.string()});
    if (options.support_token) so.args.insert(so.args.end(), {"--support", *options.support_token});
    if (options.tunnel_to)
      so.args.insert(so.args.end(),
                     {"--tunnel", "127.0.0.1:" + std::to_string(*options.tunnel_to)});
    // The double answers on loopback only; keep the machine's proxies away from it.
    so.env = {{"no_proxy", "*"}, {"NO_PROXY", "*"}};
    // All tries append to one log, so the final error shows what each of them wrote.
    const int log = ::open((d->dir_.path() / "double.log").c_str(),
                           O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    so.stdout_fd = log;
    so.stderr_fd = log;
    auto child = process::spawn(so);
    ::close(log);
    if (!child) return std::unexpected("portal double: " + child.error().message());
    d->child_ = std::move(*child);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A process that dies ends the wait early instead of using up the ten seconds.
    while (std::chrono::steady_clock::now() < until && d->child_.running()) {
      if (tcp_accepts(d->port_)) return d;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    d->child_.kill_and_wait();  // the port was taken meanwhile, or the start failed: again
  }
  return std::unexpected("portal double did not start: " + d->log());
}

// The child is not valid when start() gave up before a process was spawned, and there is nothing
// to kill then.
PortalDouble::~PortalDouble() {
  if (child_.valid()) child_.kill_and_wait();
}

// With HTTPS the certificate has to cover the host used here, so the default needs "DNS:localhost"
// among its alternative names.
std::string PortalDouble::base(std::string host) const {
  if (host.empty()) host = tls_ ? "localhost" : "127.0.0.1";
  return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

void PortalDouble::answer(const std::string& method_path, Answer a) {
  // Dropping the old entry first keeps one route per key, so a second answer for "GET /a" replaces
  // the first.
  std::erase_if(routes_, [&](const auto& r) { return r.first == method_path; });
  routes_.emplace_back(method_path, std::move(a));
  write_routes();
}

// Writes the whole table anew each time, as one JSON object keyed by "METHOD /path". Names, values
// and bodies go through as_code_points, since they may hold bytes that are not UTF-8.
void PortalDouble::write_routes() const {
  json::Value all = json::Value::object();
  for (const auto& [key, a] : routes_) {
    json::Value r = json::Value::object();
    r["status"] = a.status;
    json::Value headers = json::Value::array();
    for (const auto& [n, v] : a.headers) headers.push_back({as_code_points(n), as_code_points(v)});
    r["headers"] = headers;
    r["body"] = as_code_points(a.body);
    if (!a.encoding.empty()) r["encoding"] = a.encoding;
    r["pad"] = a.pad;
    r["delay"] = a.delay;
    r["trickle"] = a.trickle;
    all[key] = r;
  }
  // There is no way to report a failure from here, and a test that went on would be answered from
  // outdated routes.
  if (!fsutil::replace_file(dir_.path() / "routes.json", json::dump(all))) std::abort();
}

void PortalDouble::clear_requests() {
  // A file that does not exist yet is no error, so this may be called before the first request.
  std::error_code ec;
  std::filesystem::remove(dir_.path() / "requests.jsonl", ec);
}

// Reads the record file afresh on each call, one JSON object per line, in file order. With no file
// yet the result is empty.
std::vector<Recorded> PortalDouble::requests() const {
  std::vector<Recorded> out;
  auto text = fsutil::read_file(dir_.path() / "requests.jsonl");
  if (!text) return out;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    auto v = json::parse_value(line);
    // A line that does not parse, such as one only partly written, is skipped, and the rest are
    // still read.
    if (!v) continue;
    Recorded r;
    r.method = as_bytes((*v)["method"].get<std::string>());
    r.path = as_bytes((*v)["path"].get<std::string>());
    r.body = as_bytes((*v)["body"].get<std::string>());
    // Each header is a pair of name and value; repeated names stay separate entries in their
    // order, and Recorded::header finds the first.
    for (const auto& h : (*v)["headers"])
      r.headers.push_back({as_bytes(h[0].get<std::string>()), as_bytes(h[1].get<std::string>())});
    out.push_back(std::move(r));
  }
  return out;
}

// Holds standard output as well as standard error, and is empty when the file cannot be read.
std::string PortalDouble::log() const {
  return fsutil::read_file(dir_.path() / "double.log").value_or("");
}

}  // namespace test_support
