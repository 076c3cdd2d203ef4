// The core's one HTTP client on libcurl: built-in roots, plain HTTP to loopback only, redirects
// followed by hand so that each hop is checked before anything is sent.
#include "core/net/http.hpp"

#include "core/base/text.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>

namespace http::detail {
// The public web roots, made at build time from Debian's Mozilla bundle (web_roots.cmake).
extern const std::string_view kWebRoots;
}  // namespace http::detail

namespace http {

namespace {

constexpr std::string_view kUserAgent = "Nuvora/" NUVORA_VERSION;

std::mutex g_test_roots_mu;
std::string g_test_roots;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string trusted_roots() {
  std::string pem(detail::kWebRoots);
  std::lock_guard lock(g_test_roots_mu);
  if (!g_test_roots.empty()) {
    pem += '\n';
    pem += g_test_roots;
  }
  return pem;
}

Error transport(std::string message) { return Error{Error::Kind::Transport, std::move(message)}; }

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

// A host that a message can name: valid UTF-8 without white space or control characters.
bool is_host_text(std::string_view host) {
  if (!text::is_valid_utf8(host)) return false;
  for (std::size_t pos = 0; pos < host.size();) {
    const char32_t c = text::next_code_point(host, pos);
    if (text::is_white_space(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

// An address as libcurl will use it: the handle goes to the request, the parts to the checks.
struct Target {
  UrlHandle handle;
  Url url;
};

std::expected<Target, Error> parse_target(std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(transport("indirizzo non valido"));
  UrlHandle u(curl_url());
  if (!u) return std::unexpected(transport("memoria esaurita"));
  const std::string s(text);
  if (const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, s.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected(
        transport("indirizzo non valido: " + std::string(curl_url_strerror(rc))));
  Url url;
  url.scheme = text::ascii_lower(url_part(u.get(), CURLUPART_SCHEME).value_or(""));
  if (url.scheme != "http" && url.scheme != "https")
    return std::unexpected(transport("protocollo non ammesso: " + url.scheme));
  url.host = url_part(u.get(), CURLUPART_HOST).value_or("");
  if (url.host.empty()) return std::unexpected(transport("indirizzo senza host"));
  // libcurl lets any byte above ASCII through; such a host names no server, and its bytes
  // would reach the messages that name it.
  if (!is_host_text(url.host)) return std::unexpected(transport("indirizzo non valido"));
  const std::string port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("0");
  url.port = static_cast<std::uint16_t>(std::strtoul(port.c_str(), nullptr, 10));
  url.has_user = url_part(u.get(), CURLUPART_USER).has_value() ||
                 url_part(u.get(), CURLUPART_PASSWORD).has_value();
  return Target{std::move(u), std::move(url)};
}

// Plain HTTP never leaves this computer: not even an activation code for a local test portal.
std::expected<void, Error> allowed(const Url& u) {
  if (u.scheme == "http" && !u.is_loopback())
    return std::unexpected(
        transport("collegamento non cifrato verso " + u.host + " rifiutato: solo HTTPS"));
  return {};
}

// A header name is an HTTP token; a value may hold anything but what would end the line.
bool good_header(const Header& h) {
  if (h.name.empty()) return false;
  for (char c : h.name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
      return false;
  }
  return h.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

std::string first_env(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (const char* v = std::getenv(name); v && *v) return v;
  return {};
}

// The proxy from the environment, in either letter case (libcurl alone would skip upper-case
// HTTP_PROXY). This computer itself is always reached directly.
std::string proxy_for(const Url& u) {
  if (u.is_loopback()) return {};
  std::string p = u.scheme == "https" ? first_env({"https_proxy", "HTTPS_PROXY"})
                                      : first_env({"http_proxy", "HTTP_PROXY"});
  if (p.empty()) p = first_env({"all_proxy", "ALL_PROXY"});
  return p;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// What one exchange brought in: the body up to the limit and the last answer's headers.
struct Sink {
  std::string body;
  bool too_large = false;
  std::vector<Header> headers;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* p) {
  auto* sink = static_cast<Sink*>(p);
  const std::size_t len = size * n;
  if (sink->body.size() + len > kMaxBody) {
    sink->too_large = true;
    return 0;  // ends the transfer
  }
  if (sink->body.empty()) {
    // A body of announced length gets its room at once, not twice over by doubling; an
    // encoded one decodes to a size nobody announced.
    bool encoded = false;
    std::uint64_t announced = 0;
    for (const Header& h : sink->headers) {
      if (text::ascii_lower(h.name) == "content-encoding") encoded = true;
      if (text::ascii_lower(h.name) == "content-length")
        std::from_chars(h.value.data(), h.value.data() + h.value.size(), announced);
    }
    if (!encoded && announced > len)
      sink->body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(announced, kMaxBody)));
  }
  sink->body.append(data, len);
  return len;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* p) {
  auto* sink = static_cast<Sink*>(p);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    sink->headers.clear();  // an interim answer or a proxy's: only the last one counts
  } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    if (!sink->headers.empty()) {
      auto& value = sink->headers.back().value;
      if (!value.empty()) value += ' ';
      value += trim_ows(line);
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    sink->headers.push_back(
        {std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
  }
  return len;
}

struct Hop {
  Method method = Method::Get;
  Target target;
  std::vector<Header> headers;
  std::string body;
};

struct HopAnswer {
  int status = 0;
  std::optional<std::string> location;  // resolved against the hop's address
};

std::expected<HopAnswer, Error> exchange(CURL* h, const Hop& hop, std::chrono::milliseconds left,
                                         const std::string& roots, Sink& sink) {
  curl_easy_reset(h);
  char errbuf[CURL_ERROR_SIZE] = {};
  const std::string proxy = proxy_for(hop.target.url);
  const std::string no_proxy = first_env({"no_proxy", "NO_PROXY"});
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};

  Slist list;
  const auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return false;
    (void)list.release();  // the same list, one line longer
    list.reset(next);
    return true;
  };
  bool has_type = false;
  bool ok = true;
  for (const Header& hd : hop.headers) {
    has_type = has_type || text::iequals_ascii(hd.name, "content-type");
    // libcurl reads "Name:" as "send none"; "Name;" sends the header with an empty value.
    ok = ok && add(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
  }
  // No form type and no 100-continue wait for a POST the caller did not type.
  if (hop.method == Method::Post && !has_type) ok = ok && add("Content-Type:");
  ok = ok && add("Expect:");
  if (!ok) return std::unexpected(transport("memoria esaurita"));

  const long limit_ms = std::max<long>(1, static_cast<long>(left.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_CURLU, hop.target.handle.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limit_ms);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limit_ms);
  // Only the built-in roots: no CA file or folder of the system, for the server or a proxy.
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &blob);
  curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // Set even when empty, so that libcurl reads no proxy variable of its own.
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent.data());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // every encoding libcurl decodes
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);
  if (hop.method == Method::Post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, hop.body.data());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  HopAnswer answer{static_cast<int>(status), std::nullopt};
  char* location = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
    answer.location = std::string(location);
  // The handle keeps pointers to this hop's buffers; it keeps only its connections.
  curl_easy_reset(h);
  if (sink.too_large)
    return std::unexpected(Error{Error::Kind::TooLarge, "risposta di oltre 10 MiB"});
  if (rc != CURLE_OK)
    return std::unexpected(transport(errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc)));
  return answer;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void drop_headers(std::vector<Header>& headers, std::string_view name) {
  std::erase_if(headers, [&](const Header& h) { return text::iequals_ascii(h.name, name); });
}

}  // namespace

Request Request::get(std::string url, std::chrono::milliseconds time_limit) {
  Request r;
  r.method = Method::Get;
  r.url = std::move(url);
  r.time_limit = time_limit;
  return r;
}

Request Request::post(std::string url, std::chrono::milliseconds time_limit) {
  Request r = get(std::move(url), time_limit);
  r.method = Method::Post;
  return r;
}

Request& Request::header(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value)});
  return *this;
}

Request& Request::same_origin_only() {
  same_origin_redirects = true;
  return *this;
}

Request& Request::json(const json::Ordered& value) {
  body = json::dump_pretty(value);
  drop_headers(headers, "content-type");
  return header("Content-Type", "application/json; charset=utf-8");
}

Request& Request::json(const json::Value& value) {
  body = json::dump_pretty(value);
  drop_headers(headers, "content-type");
  return header("Content-Type", "application/json; charset=utf-8");
}

const std::string* Response::header(std::string_view name) const {
  for (const Header& h : headers)
    if (text::iequals_ascii(h.name, name)) return &h.value;
  return nullptr;
}

bool Url::is_loopback() const {
  return text::iequals_ascii(host, "localhost") || host == "127.0.0.1" || host == "[::1]";
}

bool Url::same_origin(const Url& other) const {
  return scheme == other.scheme && text::iequals_ascii(host, other.host) && port == other.port;
}

std::expected<Url, Error> parse_url(std::string_view text) {
  global_init();
  auto t = parse_target(text);
  if (!t) return std::unexpected(std::move(t.error()));
  return std::move(t->url);
}

void set_test_roots(std::string pem) {
  std::lock_guard lock(g_test_roots_mu);
  g_test_roots = std::move(pem);
}

std::expected<Response, Error> send(const Request& request) {
  global_init();
  const auto deadline = std::chrono::steady_clock::now() + request.time_limit;
  for (const Header& h : request.headers)
    if (!good_header(h))
      return std::unexpected(transport("intestazione non valida: " + text::to_valid_utf8(h.name)));
  auto first = parse_target(request.url);
  if (!first) return std::unexpected(std::move(first.error()));
  const Url origin = first->url;
  bool left_origin = false;
  Hop hop{request.method, std::move(*first), request.headers, request.body};
  const std::string roots = trusted_roots();
  Easy easy(curl_easy_init());
  if (!easy) return std::unexpected(transport("libcurl non disponibile"));

  for (int redirects = 0;; ++redirects) {
    if (auto ok = allowed(hop.target.url); !ok) return std::unexpected(std::move(ok.error()));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(transport("tempo scaduto"));
    Sink sink;
    auto answer = exchange(easy.get(), hop, left, roots, sink);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (!is_redirect(answer->status) || !answer->location)
      return Response{answer->status, std::move(sink.headers), std::move(sink.body), left_origin};
    if (redirects == kMaxRedirects)
      return std::unexpected(
          transport("troppi reindirizzamenti (più di " + std::to_string(kMaxRedirects) + ")"));
    auto next = parse_target(*answer->location);
    if (!next) return std::unexpected(std::move(next.error()));
    // The credentials are for the origin asked, never for one it sends us on to.
    if (!next->url.same_origin(origin)) {
      if (request.same_origin_redirects)
        return std::unexpected(
            transport("reindirizzamento verso un altro server rifiutato: " +
                      text::to_valid_utf8(next->url.scheme + "://" + next->url.host + ":" +
                                          std::to_string(next->url.port))));
      drop_headers(hop.headers, "authorization");
      left_origin = true;
    }
    if (answer->status == 303 ||
        (hop.method == Method::Post && (answer->status == 301 || answer->status == 302))) {
      hop.method = Method::Get;
      hop.body.clear();
      drop_headers(hop.headers, "content-type");
    }
    hop.target = std::move(*next);
  }
}

}  // namespace http
