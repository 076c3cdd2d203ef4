// Nuvora's desktop program: one running copy, one window with the page, a tray icon.
#include "core/app/app_state.hpp"
#include "core/app/commands.hpp"
#include "core/app/dispatcher.hpp"
#include "core/app/startup.hpp"
#include "core/base/fs.hpp"
#include "core/base/platform.hpp"
#include "core/base/worker_pool.hpp"
#include "core/desktop/context.hpp"
#include "core/desktop/links.hpp"
#include "shell/gui.hpp"
#include "shell/italian.hpp"
#include "shell/main_window.hpp"
#include "shell/page_bridge.hpp"
#include "shell/page_scheme.hpp"
#include "shell/qt_keychain.hpp"
#include "shell/qt_shell.hpp"
#include "shell/single_instance.hpp"
#include "shell/tray.hpp"

#include <QApplication>
#include <QDir>
#include <QFileOpenEvent>
#include <QIcon>
#include <QLoggingCategory>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QStandardPaths>
#include <QStyleHints>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#include <iostream>

namespace {

QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QIcon app_icon() {
  QIcon icon;
  for (const char* size :
       {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "128x128@2x", "512x512"})
    icon.addFile(QString(":/icons/") + size + ".png");
  return icon;
}

// Links opened while the program runs arrive as events on macOS; the platform's own quit
// command ends the program like the tray's "Esci".
class AppEvents : public QObject {
 public:
  std::function<void(const std::string&)> on_link;
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::FileOpen) {
      const QUrl url = static_cast<QFileOpenEvent*>(e)->url();
      if (url.isValid() && on_link) on_link(url.toString().toStdString());
      return true;
    }
    if (e->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
      QCoreApplication::exit(0);
      return true;
    }
    return QObject::eventFilter(watched, e);
  }
};

QWebEngineProfile* make_profile(const std::filesystem::path& data_dir) {
  // Named, hence on disk: the page's local storage survives restarts.
  auto* profile = new QWebEngineProfile("nuvora");
  const QString web = QString::fromStdString((data_dir / "webview").string());
  profile->setPersistentStoragePath(web);
  profile->setCachePath(web + "/cache");
  profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile->setSpellCheckEnabled(false);
  profile->installUrlSchemeHandler(QByteArray(context::kScheme.data(), context::kScheme.size()),
                                   new shell::PageSchemeHandler(profile));
  // Nothing is ever downloaded through the page.
  QObject::connect(profile, &QWebEngineProfile::downloadRequested,
                   [](QWebEngineDownloadRequest* d) { d->cancel(); });
  return profile;
}

void add_bridge_script(QWebEnginePage* page) {
  QWebEngineScript script;
  script.setName("nuvora-bridge");
  script.setSourceCode(shell::PageBridge::page_script());
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  page->scripts().insert(script);
}

// Drawn in software, nothing uses OpenGL, yet Qt and the web engine still look for it at start
// and say so in lines that read like faults. Only these are dropped; everything else passes.
QtMessageHandler next_handler = nullptr;

void drop_opengl_noise(QtMsgType type, const QMessageLogContext& where, const QString& text) {
  static const QLatin1StringView noise[] = {
      QLatin1StringView("QXcbIntegration: Cannot create platform OpenGL context, neither GLX nor "
                        "EGL are enabled"),
      QLatin1StringView("No suitable graphics backend found"),
  };
  if (type == QtWarningMsg) {
    for (const auto& n : noise)
      if (text.trimmed() == n) return;
  }
  next_handler(type, where, text);
}

// The window shows one small page that needs nothing of a GPU: without a shared GL context,
// GL on X11 and the web engine's GPU work the program comes up sooner and holds less memory.
// NUVORA_GPU_RENDERING=1 brings them back.
void choose_rendering() {
  if (qgetenv("NUVORA_GPU_RENDERING") == "1") {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return;
  }
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "none");
  // The web engine reads its flags from the environment; the user's own come first.
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
          (qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --disable-gpu").trimmed());
  next_handler = qInstallMessageHandler(drop_opengl_noise);
  // The web engine's account of its graphics set-up, which names OpenGL back ends it does not
  // use; QT_LOGGING_RULES still turns it on.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
}

// SIGTERM (the session ending, a service manager) and SIGINT are the quit command here,
// handled on the event loop like "Esci".
int quit_pipe[2] = {-1, -1};

void on_quit_signal(int) {
  const char c = 1;
  [[maybe_unused]] auto n = ::write(quit_pipe[1], &c, 1);
}

void quit_on_signals(QObject* parent) {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, quit_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(quit_pipe[0], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, [] { QCoreApplication::exit(0); });
  struct sigaction sa {};
  sa.sa_handler = on_quit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // The arguments as given, before Qt takes its own options out of them.
  const std::vector<std::string> args(argv, argv + argc);

  shell::register_page_scheme();
  choose_rendering();
  QApplication qapp(argc, argv);
  QApplication::setApplicationName(q(context::kProductName));
  QApplication::setApplicationVersion(q(context::kVersion));
  QGuiApplication::setDesktopFileName(q(platform::kAppId));
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(app_icon());
  // A blinking caret repaints the whole software-drawn page twice a second while a field has
  // the focus, which is most of the time the window is open: the web engine takes the blink
  // once, when the page is made, so the caret stands still from the start.
  QGuiApplication::styleHints()->setCursorFlashTime(0);
  shell::speak_italian(qapp);

  // One copy per user, decided before any web engine object exists.
  shell::SingleInstance instance(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
                                 "/" + q(platform::kAppId));
  if (!instance.primary()) {
    if (instance.hand_over({args, QDir::currentPath().toStdString()})) return 0;
    if (!instance.primary()) {
      std::cerr << "Nuvora è già in esecuzione ma non risponde\n";
      return 1;
    }
  }

  quit_on_signals(&qapp);

  // Owned for the program's whole life: threads that outlive the event loop may still
  // reach them, so they are never destroyed.
  auto* desktop = new shell::QtShell;
  // Async commands side by side, a file dialog's wait taking no worker from them; sync
  // commands one after another, off the GUI thread.
  auto* pool = new WorkerPool(4, WorkerPool::OnUserWait::Replace);
  auto* lane = new WorkerPool(1, WorkerPool::OnUserWait::Hold, "nuvora-commands");
  auto* dispatcher = new Dispatcher(*pool, *lane);
  register_all_commands(*dispatcher);
  App* app = nullptr;
  shell::Tray* tray = nullptr;

  const auto found_dir = platform::data_dir();
  if (!found_dir) {
    std::cerr << "Nuvora non può partire: " << found_dir.error() << "\n";
    return 1;
  }
  const std::filesystem::path data_dir = *found_dir;
  // Before the web view writes its storage into it, so that it is the owner's alone.
  if (auto made = fsutil::create_private_dir(data_dir); !made) {
    std::cerr << "Nuvora non può partire: la cartella dei dati " << data_dir
              << " non è utilizzabile (" << fsutil::error_text(made.error()) << ")\n";
    return 1;
  }
  QWebEngineProfile* profile = make_profile(data_dir);
  auto* page = new shell::LockedPage(profile);
  add_bridge_script(page);
  auto* bridge = new shell::PageBridge(page, *dispatcher);
  auto* window = new shell::MainWindow(page, [&] {
    if (app) startup::on_close_request(*app, desktop->tray_shown());
  });
  desktop->attach(window, bridge);

  bool set_up = false;
  std::vector<std::string> opened_early;  // macOS reports launch links as opened links
  AppEvents events;
  events.on_link = [&](const std::string& url) {
    if (set_up) links::on_link_opened(*desktop, {url});
    else opened_early.push_back(url);
  };
  qapp.installEventFilter(&events);

  instance.serve(
      [&](const links::HandOver& h) { links::on_second_instance(*desktop, h.args, h.cwd); });

  window->show();
  page->load(QUrl(q(context::kStartUrl)));

  QTimer::singleShot(0, &qapp, [&] {
    auto state = startup::load_state(data_dir, std::make_shared<shell::QtKeychain>());
    if (!state) {
      std::cerr << "Nuvora non può partire: la cartella dei dati " << data_dir
                << " non è utilizzabile (" << state.error() << ")\n";
      QCoreApplication::exit(1);
      return;
    }
    app = new App{*state->release(), *desktop};
    bridge->attach(app);

    std::vector<std::string> launch =
        links::launch_link_texts(std::vector<std::string>(args.begin() + 1, args.end()));
    launch.insert(launch.end(), opened_early.begin(), opened_early.end());
    set_up = true;
    startup::SetupSteps steps;
    steps.build_tray = [&]() -> std::expected<void, std::string> {
      tray = new shell::Tray(*app, QApplication::windowIcon());
      desktop->set_tray([tray] { return tray->shown(); },
                        [tray](QString t, QString b) { tray->balloon(t, b); });
      return {};
    };
    auto done =
        startup::finish_setup(*app, launch.empty() ? std::nullopt : std::optional(launch), steps);
    if (!done) {
      std::cerr << "Nuvora non può partire: " << done.error() << "\n";
      QCoreApplication::exit(1);
    }
  });
  QObject::connect(&qapp, &QCoreApplication::aboutToQuit, [&] {
    if (app) startup::on_exit(*app);
  });

  const int status = qapp.exec();
  shell::gui::close();
  // The page before its profile, the profile before the application: it writes the page's
  // storage as it goes.
  delete window;
  delete tray;
  delete page;
  delete profile;
  return status;
}
