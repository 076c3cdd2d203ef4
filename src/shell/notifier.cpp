// Desktop notifications: the desktop's notification service, else a balloon from the tray.
#include "shell/notifier.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include <string>

namespace shell {

namespace {

// Shows a title and body through the notification service on the session bus, and passes them to
// the fallback when that does not succeed. Notifier::notify calls notify_service, which first asks
// for the service's capabilities, because the answer decides whether escape_markup runs on the
// body. On Apple builds notify_service returns false at once, so the fallback gets every call.
QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

#if defined(__APPLE__)
bool notify_service(std::string_view, std::string_view) { return false; }
#else
QDBusMessage service_call(const char* method) {
  return QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                        "/org/freedesktop/Notifications",
                                        "org.freedesktop.Notifications", method);
}

// org.freedesktop.Notifications, on the session bus.
bool notify_service(std::string_view title, std::string_view body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  // A service that reads markup in the body gets the text escaped, so it shows as written.
  const QDBusMessage caps = bus.call(service_call("GetCapabilities"), QDBus::Block, 5000);
  // An absent or silent service ends here, which spares the caller a second wait of up to 5
  // seconds.
  if (caps.type() != QDBusMessage::ReplyMessage) return false;
  const bool markup = !caps.arguments().isEmpty() &&
                      caps.arguments().first().toStringList().contains("body-markup");
  QDBusMessage m = service_call("Notify");
  // The order and the exact integer widths make up the D-Bus signature of Notify: 0 replaces no
  // earlier notification, -1 leaves the expiry to the service.
  m << QString("Nuvora") << quint32(0) << QString("it.nuvora.softphone") << q(title)
    << q(markup ? escape_markup(body) : std::string(body)) << QStringList() << QVariantMap()
    << qint32(-1);
  const QDBusMessage answer = bus.call(m, QDBus::Block, 5000);
  return answer.type() == QDBusMessage::ReplyMessage;
}
#endif

}  // namespace

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the '&' of an inserted entity is not escaped again: "a<b" becomes
  // "a&lt;b".
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

Notifier::Notifier(std::function<bool(std::string_view, std::string_view)> fallback)
    : fallback_(std::move(fallback)) {}

bool Notifier::notify(std::string_view title, std::string_view body) {
  if (notify_service(title, body)) return true;
  return fallback_ ? fallback_(title, body) : false;
}

}  // namespace shell
