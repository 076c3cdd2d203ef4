// The tray icon "main" with its menu: "Apri Nuvora" and "Esci".
#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

struct App;

namespace shell {

class Tray : public QObject {
  Q_OBJECT
 public:
  Tray(App& app, const QIcon& icon);
  bool shown() const;
  void balloon(const QString& title, const QString& body);

 private:
  QMenu menu_;
  QSystemTrayIcon icon_;
};

}  // namespace shell
