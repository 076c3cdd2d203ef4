// The command bridge between the page and the core: calls in, replies and events out.
#pragma once

#include "core/app/dispatcher.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <set>
#include <string>
#include <tuple>
#include <vector>

class QWebChannel;
class QWebEnginePage;

namespace shell {

// The one object the page sees on the web channel. Every public slot and signal of it is
// reachable from the page, so it holds nothing but these three.
class BridgeObject : public QObject {
  Q_OBJECT
 public:
  explicit BridgeObject(QObject* owner);

 public Q_SLOTS:
  // `document` names the page's document, so replies after a reload reach no one.
  void call(const QString& document, int id, const QString& command, const QString& args);

 Q_SIGNALS:
  void reply(const QString& document, int id, bool ok, const QString& value);
  void event(const QString& name, const QString& payload);

 private:
  QObject* owner_;
};

class PageBridge : public QObject {
  Q_OBJECT
 public:
  PageBridge(QWebEnginePage* page, const Dispatcher& dispatcher);

  // The application, once the setup has loaded its state; calls that came before run now.
  void attach(App* app);

  // Sends an event to the page (GUI thread). An event nobody in the page listens to yet is
  // held until the page subscribes to it, so nothing emitted during start-up is lost.
  void emit_event(const std::string& name, const std::string& payload_json);

  // The script that gives the page `invoke` and `listen` before its own script runs.
  static QString page_script();

  // Entry from the channel object.
  void take_call(const QString& document, int id, const QString& command, const QString& args);

 private:
  std::optional<Result> serve(std::string_view name, const json::Value& args);
  bool own_page() const;
  // Sends the held events whose names the page listens to, in their order.
  void deliver_held();

  QWebEnginePage* page_;
  QWebChannel* channel_;
  QPointer<BridgeObject> object_;
  const Dispatcher& dispatcher_;
  App* app_ = nullptr;
  std::set<std::string, std::less<>> listened_;
  // The subscriptions of the document in place while a load is under way.
  std::set<std::string, std::less<>> kept_;
  std::deque<std::pair<std::string, std::string>> held_;
  std::vector<std::tuple<QString, int, QString, QString>> early_;
  int next_listener_ = 1;
};

}  // namespace shell
