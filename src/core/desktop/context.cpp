// The application's fixed description: identity, the one window, the page's origin and its
// content security policy.
#include "core/desktop/context.hpp"

#include "core/base/text.hpp"

namespace context {

std::optional<std::string> page_file(std::string_view path) {
  if (path.empty() || path == "/") return "index.html";
  if (path.front() != '/') return std::nullopt;
  path.remove_prefix(1);
  // Each segment must be a plain name: no "..", no empty segment, no backslash.
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view seg = path.substr(start, end - start);
    if (seg.empty() || seg == "." || seg == ".." || seg.find('\\') != std::string_view::npos)
      return std::nullopt;
    start = end + 1;
  }
  return std::string(path);
}

std::string_view mime_type(std::string_view file) {
  const std::string ext = text::ascii_lower(file.substr(std::min(file.rfind('.'), file.size())));
  if (ext == ".html") return "text/html";
  if (ext == ".js" || ext == ".mjs") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".json") return "application/json";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".wav") return "audio/wav";
  return "application/octet-stream";
}

std::string with_policy(std::string_view html) {
  const std::string lower = text::ascii_lower(html);
  if (lower.find("http-equiv=\"content-security-policy\"") != std::string::npos ||
      lower.find("http-equiv='content-security-policy'") != std::string::npos ||
      lower.find("http-equiv=content-security-policy") != std::string::npos)
    return std::string(html);
  const std::string tag = "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                          std::string(kContentSecurityPolicy) + "\">";
  // "<head" followed by '>' or a blank ("<header" is not the head).
  std::size_t head = lower.find("<head");
  while (head != std::string::npos && head + 5 < lower.size() && lower[head + 5] != '>' &&
         !text::is_white_space(static_cast<unsigned char>(lower[head + 5])))
    head = lower.find("<head", head + 5);
  if (head != std::string::npos) {
    const std::size_t close = lower.find('>', head);
    if (close != std::string::npos) {
      std::string out(html);
      out.insert(close + 1, tag);
      return out;
    }
  }
  // No head element: the policy must still come before any content.
  const std::size_t doctype_end =
      lower.starts_with("<!doctype") ? lower.find('>') : std::string::npos;
  std::string out(html);
  out.insert(doctype_end == std::string::npos ? 0 : doctype_end + 1, "<head>" + tag + "</head>");
  return out;
}

}  // namespace context
