// Opening a link (a mail link) with the program the desktop has for its scheme.
#include "shell/opener.hpp"

#include "core/base/text.hpp"

#include <QProcess>
#include <QStringList>

namespace shell {

namespace {

std::string scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  return colon == std::string_view::npos ? std::string() : text::ascii_lower(url.substr(0, colon));
}

#if !defined(__APPLE__)
// Asks the desktop database which program opens this scheme; false when none or unknown.
bool has_handler(const std::string& scheme) {
  QProcess p;
  p.start("xdg-mime", {"query", "default", QString::fromStdString("x-scheme-handler/" + scheme)});
  if (!p.waitForFinished(5000)) {
    p.kill();
    p.waitForFinished(1000);
    return false;
  }
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 &&
         !p.readAllStandardOutput().trimmed().isEmpty();
}
#endif

}  // namespace

std::string no_handler_text(std::string_view scheme) {
  return "Nessun programma è impostato per aprire i link «" + std::string(scheme) +
         ":»: sceglierne uno nelle impostazioni del sistema";
}

std::expected<void, std::string> open_url(std::string_view url,
                                          const std::function<bool(const std::string&)>& open) {
  const std::string scheme = scheme_of(url);
  if (scheme.empty()) return std::unexpected("Link non valido: " + std::string(url));
#if !defined(__APPLE__)
  if (!has_handler(scheme)) return std::unexpected(no_handler_text(scheme));
#endif
  if (!open(std::string(url)))
    return std::unexpected("Il sistema non è riuscito ad aprire il link «" + scheme + ":»");
  return {};
}

}  // namespace shell
