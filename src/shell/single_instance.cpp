// One running copy per user: the first start serves a local socket, a later start hands its
// arguments over through it and ends.
#include "shell/single_instance.hpp"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QThread>

namespace shell {

namespace {
// A hand-over line longer than this is not from our program.
constexpr qint64 kMaxLine = 256 * 1024;
}  // namespace

SingleInstance::SingleInstance(const QString& dir)
    : lock_path_(dir + "/instance.lock"), socket_path_(dir + "/instance.sock") {
  // A folder of its own that only this user may enter.
  QDir().mkpath(dir);
  QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  primary_ = try_lock();
}

bool SingleInstance::try_lock() {
  lock_ = std::make_unique<QLockFile>(lock_path_);
  // The running copy holds it for its whole life; one left by a dead process is taken over.
  lock_->setStaleLockTime(0);
  return lock_->tryLock(0);
}

bool SingleInstance::serve(std::function<void(const links::HandOver&)> on_hand_over) {
  QLocalServer::removeServer(socket_path_);  // a socket left by a copy that died
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(socket_path_)) return false;
  connect(&server_, &QLocalServer::newConnection, this, [this, on_hand_over] {
    while (QLocalSocket* s = server_.nextPendingConnection()) {
      connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
      connect(s, &QLocalSocket::readyRead, s, [s, on_hand_over] {
        if (s->bytesAvailable() > kMaxLine && !s->canReadLine()) {
          s->abort();
          return;
        }
        while (s->canReadLine()) {
          const QByteArray line = s->readLine(kMaxLine).trimmed();
          auto h = links::decode_hand_over(std::string_view(line.constData(), line.size()));
          // A line that does not read is dropped as a whole.
          if (h) on_hand_over(*h);
          s->write("ok\n");
          s->flush();
        }
      });
    }
  });
  return true;
}

bool SingleInstance::hand_over(const links::HandOver& h) {
  const std::string line = links::encode_hand_over(h);
  QDeadlineTimer deadline(5000);
  while (!deadline.hasExpired()) {
    QLocalSocket s;
    s.connectToServer(socket_path_);
    if (s.waitForConnected(500)) {
      s.write(line.data(), static_cast<qint64>(line.size()));
      if (s.waitForBytesWritten(2000)) {
        // The copy answers once it has taken the line.
        while (!s.canReadLine() && s.waitForReadyRead(3000)) {
        }
        if (s.canReadLine()) return true;
      }
    }
    // The copy may have ended meanwhile: then this start becomes the running one.
    if (try_lock()) {
      primary_ = true;
      return false;
    }
    QThread::msleep(50);
  }
  return false;
}

}  // namespace shell
