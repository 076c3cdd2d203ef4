// The tray icon "main" with its menu: "Apri Nuvora" and "Esci".
#include "shell/tray.hpp"

#include "core/app/startup.hpp"

namespace shell {

namespace {

startup::TrayIconEvent to_event(QSystemTrayIcon::ActivationReason reason) {
  using E = startup::TrayIconEvent;
  switch (reason) {
    case QSystemTrayIcon::Trigger:  // a left click, reported once it is complete
      return {E::Kind::Click, E::Button::Left, E::State::Up};
    case QSystemTrayIcon::DoubleClick:
      return {E::Kind::DoubleClick, E::Button::Left, E::State::Up};
    case QSystemTrayIcon::MiddleClick:
      return {E::Kind::Click, E::Button::Middle, E::State::Up};
    case QSystemTrayIcon::Context:
    case QSystemTrayIcon::Unknown:
      break;
  }
  return {E::Kind::Click, E::Button::Right, E::State::Up};
}

}  // namespace

Tray::Tray(App& app, const QIcon& icon) {
  for (const auto& item : startup::kTrayMenu) {
    auto* action = menu_.addAction(QString::fromUtf8(item.label.data(), item.label.size()));
    const std::string id(item.id);
    connect(action, &QAction::triggered, this, [&app, id] { startup::on_tray_menu(app, id); });
  }
  icon_.setIcon(icon);
  icon_.setToolTip(QString::fromUtf8(startup::kTrayTooltip.data(), startup::kTrayTooltip.size()));
  // The menu opens on a right click only; a left click goes to the icon's handler.
  icon_.setContextMenu(&menu_);
  connect(&icon_, &QSystemTrayIcon::activated, this,
          [&app](QSystemTrayIcon::ActivationReason r) { startup::on_tray_icon(app, to_event(r)); });
  icon_.show();
}

bool Tray::shown() const { return icon_.isVisible() && QSystemTrayIcon::isSystemTrayAvailable(); }

void Tray::balloon(const QString& title, const QString& body) {
  icon_.showMessage(title, body, icon_.icon());
}

}  // namespace shell
