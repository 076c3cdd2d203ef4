// The command bridge between the page and the core: calls in, replies and events out.
#include "shell/page_bridge.hpp"

#include "core/app/bridge.hpp"
#include "core/base/platform.hpp"
#include "core/desktop/context.hpp"
#include "shell/gui.hpp"

#include <QFile>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>

namespace shell {

namespace {

// Events held for names the page has not subscribed to yet; the oldest go first.
constexpr std::size_t kHeldEvents = 256;

QString q(const std::string& s) { return QString::fromStdString(s); }

QString resource_text(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) qFatal("missing resource %s", qPrintable(path));
  return QString::fromUtf8(f.readAll());
}

}  // namespace

BridgeObject::BridgeObject(QObject* owner) : QObject(owner), owner_(owner) {}

void BridgeObject::call(const QString& document, int id, const QString& command,
                        const QString& args) {
  static_cast<PageBridge*>(owner_)->take_call(document, id, command, args);
}

PageBridge::PageBridge(QWebEnginePage* page, const Dispatcher& dispatcher)
    : QObject(page), page_(page), channel_(new QWebChannel(this)), dispatcher_(dispatcher) {
  object_ = new BridgeObject(this);
  channel_->registerObject("nuvora", object_);
  page_->setWebChannel(channel_);
  // A new document starts with no subscriptions; what is held stays for it. A load that stops
  // before a new document is there (the navigation lock refused it: a link or a dropped file)
  // leaves the document in place, which keeps its subscriptions and gets what was held.
  connect(page_, &QWebEnginePage::loadStarted, this, [this] {
    kept_.merge(listened_);
    listened_.clear();
  });
  connect(page_, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;
    if (info.status() == QWebEngineLoadingInfo::LoadStoppedStatus) {
      listened_.merge(kept_);
      deliver_held();
    }
    kept_.clear();
  });
}

QString PageBridge::page_script() {
  // The channel's own client stays private to the bridge script.
  return "(function () {\n" + resource_text(":/qtwebchannel/qwebchannel.js") + "\n" +
         resource_text(":/shell/bridge.js") + "\n})();\n";
}

bool PageBridge::own_page() const {
  const QUrl url = page_->url();
  return url.scheme() == QLatin1String(context::kScheme.data()) &&
         url.host() == QLatin1String(context::kHost.data());
}

void PageBridge::attach(App* app) {
  app_ = app;
  for (auto& [doc, id, cmd, args] : std::exchange(early_, {})) take_call(doc, id, cmd, args);
}

void PageBridge::take_call(const QString& document, int id, const QString& command,
                           const QString& args) {
  if (!app_) {
    early_.emplace_back(document, id, command, args);
    return;
  }
  const acl::Caller caller{std::string(context::kWindowLabel), own_page()};
  QPointer<BridgeObject> target = object_;
  const std::string name = command.toStdString();
  bridge::invoke(
      *app_, dispatcher_, caller, name, args.toStdString(),
      [this](std::string_view n, const json::Value& a) { return serve(n, a); },
      [target, document, id](Result r) {
        const bool ok = r.has_value();
        const QString value = q(ok ? r->text() : r.error());
        gui::post([target, document, id, ok, value] {
          if (target) Q_EMIT target->reply(document, id, ok, value);
        });
      });
  // A subscription just answered: what was held for it follows its reply.
  if (name == "plugin:event|listen") deliver_held();
}

void PageBridge::deliver_held() {
  if (held_.empty()) return;
  std::deque<std::pair<std::string, std::string>> keep;
  for (auto& [ev, payload] : held_) {
    if (listened_.contains(ev)) {
      if (object_) Q_EMIT object_->event(q(ev), q(payload));
    } else {
      keep.emplace_back(std::move(ev), std::move(payload));
    }
  }
  held_ = std::move(keep);
}

std::optional<Result> PageBridge::serve(std::string_view name, const json::Value& args) {
  if (name == "plugin:event|listen") {
    const auto ev = args.find("event");
    if (ev == args.end() || !ev->is_string())
      return std::unexpected(invalid_args("event", name, "missing event name"));
    listened_.insert(ev->get<std::string>());
    return Output(json::Value(next_listener_++));
  }
  if (name == "plugin:event|unlisten") return Output::null();
  if (name == "plugin:app|name") return Output(json::Value(std::string(context::kProductName)));
  if (name == "plugin:app|version") return Output(json::Value(std::string(context::kVersion)));
  if (name == "plugin:app|identifier") return Output(json::Value(std::string(platform::kAppId)));
  return std::nullopt;
}

void PageBridge::emit_event(const std::string& name, const std::string& payload_json) {
  if (listened_.contains(name)) {
    if (object_) Q_EMIT object_->event(q(name), q(payload_json));
    return;
  }
  if (held_.size() == kHeldEvents) held_.pop_front();
  held_.emplace_back(name, payload_json);
}

}  // namespace shell
