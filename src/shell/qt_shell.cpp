// The desktop as the core sees it, on Qt: every request from any thread reaches the GUI
// thread in order, and queries never make a core thread wait for the GUI thread.
#include "shell/qt_shell.hpp"

#include "core/base/worker_pool.hpp"
#include "shell/gui.hpp"
#include "shell/main_window.hpp"
#include "shell/opener.hpp"
#include "shell/page_bridge.hpp"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QStringList>
#include <QWindow>

namespace shell {

namespace {

QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Builds the filter string Qt's file dialogs take: a filter named "Audio" with "wav" and "mp3"
// becomes "Audio (*.wav *.mp3)", and ";;" separates one filter from the next. Extensions must come
// without their dot, since "*." is put before each.
QString filter_text(const std::vector<FileFilter>& filters) {
  QStringList parts;
  for (const auto& f : filters) {
    QStringList patterns;
    for (const auto& ext : f.extensions) patterns << "*." + q(ext);
    parts << q(f.name) + " (" + patterns.join(' ') + ")";
  }
  return parts.join(";;");
}

// Qt returns an empty string when the user cancels. That becomes an empty optional, so a cancel
// stays apart from the error given when the dialog could not be shown.
std::optional<std::filesystem::path> chosen(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  return std::filesystem::path(path.toStdString());
}

}  // namespace

QtShell::QtShell()
    : notifier_([this](std::string_view title, std::string_view body) {
        // May run on any thread, so it reads only the atomic flag here and leaves `balloon_` to
        // the GUI thread. The texts are copied into QStrings because the views may be gone when
        // the posted call runs.
        if (!tray_shown_.load()) return false;
        const QString t = q(title), b = q(body);
        return gui::post([this, t, b] {
          if (balloon_) balloon_(t, b);
        });
      }) {
  const QString exe = QCoreApplication::applicationDirPath();
  exe_dir_ = exe.toStdString();
#if defined(__APPLE__)
  // In a macOS bundle the resources sit beside the executable's folder, not in it; absolutePath()
  // also removes the "..".
  resources_ = QDir(exe + "/../Resources").absolutePath().toStdString();
#else
  resources_ = (exe + "/resources").toStdString();
#endif
}

void QtShell::attach(MainWindow* window, PageBridge* bridge) {
  window_ = window;
  bridge_ = bridge;
  QObject::connect(window, &MainWindow::stateChanged, window, [this] { refresh(); });
  // Qt clears QPointers before it emits destroyed(), so this refresh finds `window_` null and
  // stores a snapshot with `exists` false.
  QObject::connect(window, &QObject::destroyed, [this] { refresh(); });
  refresh();
}

void QtShell::set_tray(std::function<bool()> shown, std::function<void(QString, QString)> balloon) {
  tray_visible_ = std::move(shown);
  balloon_ = std::move(balloon);
  // Sets the flag at once, so a notification need not wait for the next refresh; without a `shown`
  // function the tray counts as hidden.
  tray_shown_ = tray_visible_ && tray_visible_();
}

// Reads the widget before taking the lock, which covers only the copy, so a query on another
// thread waits very briefly. With no window the defaults stand: not existing, scale 1, size 0.
void QtShell::refresh() {
  Snapshot s;
  if (window_) {
    s.exists = true;
    s.focused = window_->isActiveWindow();
    s.scale = window_->devicePixelRatioF();
    // Qt gives logical pixels: 800 wide at a ratio of 1.5 is stored as 1200 physical pixels.
    s.width = window_->width() * s.scale;
    s.height = window_->height() * s.scale;
  }
  if (tray_visible_) tray_shown_ = tray_visible_();
  std::lock_guard l(mu_);
  snap_ = s;
}

// On the GUI thread the state is read afresh; any other thread gets the last one stored, which may
// lag a little. refresh() must finish before the lock here, as it takes the same non-recursive
// mutex.
QtShell::Snapshot QtShell::snapshot() {
  if (gui::on_gui_thread()) refresh();
  std::lock_guard l(mu_);
  return snap_;
}

// True means the request was posted, not that it has run. The window may go between the check and
// the call, so `window_` is tested again on the GUI thread.
bool QtShell::on_window(std::function<void(MainWindow&)> request) {
  if (!snapshot().exists) return false;
  return gui::post([this, request = std::move(request)] {
    if (window_) request(*window_);
  });
}

bool QtShell::emit(std::string_view event, const json::Value& payload) {
  // Serialised on the caller's thread, so the posted call owns its data and never touches
  // `payload` later.
  std::string name(event), text = json::dump(payload);
  return gui::post([this, name = std::move(name), text = std::move(text)] {
    if (bridge_) bridge_->emit_event(name, text);
  });
}

bool QtShell::has_main_window() { return snapshot().exists; }

bool QtShell::window_unminimize() {
  return on_window([](MainWindow& w) {
    // Clears only the minimized bit, so a maximized window comes back maximized.
    if (w.windowState() & Qt::WindowMinimized)
      w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
  });
}

bool QtShell::window_show() {
  return on_window([](MainWindow& w) { w.show(); });
}

bool QtShell::window_hide() {
  return on_window([](MainWindow& w) { w.hide(); });
}

bool QtShell::window_minimize() {
  return on_window([](MainWindow& w) { w.showMinimized(); });
}

bool QtShell::window_focus() {
  return on_window([](MainWindow& w) {
    w.raise();
    w.activateWindow();
  });
}

std::optional<bool> QtShell::window_is_focused() {
  const auto s = snapshot();
  if (!s.exists) return std::nullopt;
  return s.focused;
}

bool QtShell::window_set_always_on_top(bool on) {
  return on_window([on](MainWindow& w) {
    // Through the native window, so a visible window is not hidden and shown again; the
    // widget's own flags follow without a word to the window system.
    const Qt::WindowFlags flags = on ? w.windowFlags() | Qt::WindowStaysOnTopHint
                                     : w.windowFlags() & ~Qt::WindowStaysOnTopHint;
    if (auto* handle = w.windowHandle()) {
      w.overrideWindowFlags(flags);
      handle->setFlags(flags);
    } else {
      // No native window exists yet, so there is nothing on screen for setWindowFlags() to hide.
      w.setWindowFlags(flags);
    }
  });
}

std::optional<double> QtShell::window_scale_factor() {
  const auto s = snapshot();
  if (!s.exists) return std::nullopt;
  return s.scale;
}

std::optional<WindowSize> QtShell::window_inner_size() {
  const auto s = snapshot();
  if (!s.exists) return std::nullopt;
  return WindowSize{s.width, s.height};
}

bool QtShell::window_set_logical_size(double width, double height) {
  return on_window([width, height](MainWindow& w) {
    // Rounds to the nearest pixel for sizes that are not negative: 799.6 becomes 800, where the
    // bare cast would give 799.
    w.resize(static_cast<int>(width + 0.5), static_cast<int>(height + 0.5));
  });
}

bool QtShell::window_request_attention(Attention kind) {
  // For alert(), 0 means until the window becomes active; other kinds stop after 3000 ms.
  return on_window(
      [kind](MainWindow& w) { QApplication::alert(&w, kind == Attention::Critical ? 0 : 3000); });
}

bool QtShell::notify(std::string_view title, std::string_view body) {
  return notifier_.notify(title, body);
}

std::expected<std::optional<std::filesystem::path>, std::string> QtShell::open_file_dialog(
    const FileDialog& d) {
  // The user may take minutes: the worker gives its place to another meanwhile.
  WorkerPool::WaitingForUser waiting;
  auto path = gui::ask<QString>([this, d] {
    return QFileDialog::getOpenFileName(window_, q(d.title), QDir::homePath(),
                                        filter_text(d.filters));
  });
  if (!path)
    return std::unexpected(std::string("La finestra di scelta dei file non è disponibile"));
  return chosen(*path);
}

std::expected<std::optional<std::filesystem::path>, std::string> QtShell::save_file_dialog(
    const FileDialog& d) {
  WorkerPool::WaitingForUser waiting;
  auto path = gui::ask<QString>([this, d] {
    // The suggested name is joined to the home folder, so the dialog opens there with the name
    // filled in.
    const QString start = QDir::homePath() + "/" + q(d.suggested_name);
    return QFileDialog::getSaveFileName(window_, q(d.title), start, filter_text(d.filters));
  });
  if (!path)
    return std::unexpected(std::string("La finestra di scelta dei file non è disponibile"));
  return chosen(*path);
}

std::expected<void, std::string> QtShell::open_url(std::string_view url) {
  // The qualifier is needed: a bare open_url() would find this member and call itself without end.
  return shell::open_url(url);
}

void QtShell::exit(int status) {
  gui::post([status] { QCoreApplication::exit(status); });
}

}  // namespace shell
