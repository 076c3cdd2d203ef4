// Opening a link (a mail link) with the program the desktop has for its scheme.
#include "shell/opener.hpp"

#include "core/base/process.hpp"
#include "core/base/text.hpp"

#if defined(__APPLE__)
#include "shell/gui.hpp"

#include <QDesktopServices>
#include <QString>
#include <QUrl>
#else
#include <QProcess>
#include <QStringList>

#include <thread>
#endif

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

// xdg-open, not the toolkit's opener: that one reports success once xdg-open has started,
// whatever became of the link. xdg-open's status tells: 0 opened, 3 no program for the link,
// anything else the program did not start.
std::expected<void, std::string> launch(const std::string& url, const std::string& scheme) {
  process::SpawnOptions so;
  so.exe = process::find_in_path("xdg-open");
  so.args = {url};
  auto child = process::spawn(so);
  if (!child) return std::unexpected(not_started_text(scheme));
  const auto status = child->wait_for(kOpenerWait);
  if (!status) {
    // Without a desktop session of its own, xdg-open runs the program in its foreground: it
    // started, and its end is reaped whenever it comes.
    std::thread([c = std::move(*child)]() mutable { c.wait(); }).detach();
    return {};
  }
  if (*status == 0) return {};
  if (*status == 3) return std::unexpected(no_handler_text(scheme));
  return std::unexpected(not_started_text(scheme));
}
#endif

}  // namespace

std::string no_handler_text(std::string_view scheme) {
  return "Nessun programma è impostato per aprire i link «" + std::string(scheme) +
         ":»: sceglierne uno nelle impostazioni del sistema";
}

std::string not_started_text(std::string_view scheme) {
  return "Il programma impostato per aprire i link «" + std::string(scheme) +
         ":» non si è avviato: controllalo nelle impostazioni del sistema";
}

std::expected<void, std::string> open_url(std::string_view url) {
  const std::string scheme = scheme_of(url);
  if (scheme.empty()) return std::unexpected("Link non valido: " + std::string(url));
#if defined(__APPLE__)
  // The system's own opener answers with the outcome.
  const std::string u(url);
  const bool opened = gui::ask<bool>([u] {
                        return QDesktopServices::openUrl(QUrl(QString::fromStdString(u)));
                      }).value_or(false);
  if (!opened) return std::unexpected(not_started_text(scheme));
  return {};
#else
  if (!has_handler(scheme)) return std::unexpected(no_handler_text(scheme));
  return launch(std::string(url), scheme);
#endif
}

}  // namespace shell
