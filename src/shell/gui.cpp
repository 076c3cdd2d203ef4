// Running work on the GUI thread from any thread, and the point after which nothing runs.
#include "shell/gui.hpp"

#include <QCoreApplication>
#include <QThread>

#include <mutex>

namespace shell::gui {

namespace {
std::mutex mu;
bool closed = false;
}  // namespace

bool on_gui_thread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

bool post(std::function<void()> f) {
  if (on_gui_thread()) {
    {
      std::lock_guard l(mu);
      if (closed) return false;
    }
    f();
    return true;
  }
  std::lock_guard l(mu);
  if (closed) return false;
  return QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(f),
                                   Qt::QueuedConnection);
}

void close() {
  std::lock_guard l(mu);
  closed = true;
}

}  // namespace shell::gui
