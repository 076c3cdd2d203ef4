// One running copy per user: the first start serves a local socket, a later start hands its
// arguments over through it and ends.
#pragma once

#include "core/desktop/links.hpp"

#include <QLocalServer>
#include <QLockFile>
#include <QObject>

#include <functional>
#include <memory>

namespace shell {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // Takes the lock in `dir` (created when missing, for this user only). Before any web
  // engine object exists.
  explicit SingleInstance(const QString& dir);

  // Whether this start is the running copy.
  bool primary() const { return primary_; }

  // Primary: serves hand-overs; each one goes to `on_hand_over` on the GUI thread.
  bool serve(std::function<void(const links::HandOver&)> on_hand_over);

  // Secondary: sends the hand-over to the running copy, trying for a few seconds (the copy
  // may still be starting, or may have just ended and left the lock to this start).
  // False when no copy took it; `primary()` may then have become true.
  bool hand_over(const links::HandOver& h);

 private:
  bool try_lock();
  QString lock_path_;
  QString socket_path_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer server_;
  bool primary_ = false;
};

}  // namespace shell
