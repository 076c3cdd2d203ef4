// The system keychain through QtKeychain: Secret Service on Linux, the Keychain on macOS.
#include "shell/qt_keychain.hpp"

#include <qt6keychain/keychain.h>
#include <QObject>
#include <QThread>

#include <future>

namespace shell {

namespace {

using keychain::KeychainError;

struct Outcome {
  QKeychain::Error error = QKeychain::NoError;
  std::string error_text;
  std::string data;
};

KeychainError to_error(const Outcome& o) {
  if (o.error == QKeychain::EntryNotFound) return {KeychainError::Kind::NotFound, {}};
  return {KeychainError::Kind::Failure, o.error_text};
}

QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QObject* keychain_thread() {
  static QObject* home = [] {
    auto* thread = new QThread;
    thread->setObjectName("keychain");
    auto* h = new QObject;
    h->moveToThread(thread);
    thread->start();
    return h;
  }();
  return home;
}

// Creates the job on the keychain thread, starts it there and waits here for its end.
template <class Job, class Prepare>
Outcome run(QObject* home, std::string_view service, std::string_view account, Prepare prepare) {
  std::promise<Outcome> done;
  auto answer = done.get_future();
  const QString svc = q(service), key = q(account);
  QMetaObject::invokeMethod(
      home,
      [&, svc, key] {
        auto* job = new Job(svc);
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(key);
        prepare(*job);
        QObject::connect(job, &QKeychain::Job::finished, [&done](QKeychain::Job* j) {
          Outcome o{j->error(), j->errorString().toStdString(), {}};
          if (auto* r = qobject_cast<QKeychain::ReadPasswordJob*>(j);
              r && o.error == QKeychain::NoError)
            o.data = r->textData().toStdString();
          done.set_value(std::move(o));
        });
        job->start();
      },
      Qt::QueuedConnection);
  return answer.get();
}

}  // namespace

QtKeychain::QtKeychain() : home_(keychain_thread()) {}

std::expected<void, KeychainError> QtKeychain::store(std::string_view service,
                                                     std::string_view account,
                                                     std::string_view secret) {
  const QString text = q(secret);
  auto o = run<QKeychain::WritePasswordJob>(
      home_, service, account, [&](QKeychain::WritePasswordJob& j) { j.setTextData(text); });
  if (o.error != QKeychain::NoError) return std::unexpected(to_error(o));
  return {};
}

std::expected<std::string, KeychainError> QtKeychain::read(std::string_view service,
                                                           std::string_view account) {
  auto o = run<QKeychain::ReadPasswordJob>(home_, service, account, [](auto&) {});
  if (o.error != QKeychain::NoError) return std::unexpected(to_error(o));
  return std::move(o.data);
}

std::expected<void, KeychainError> QtKeychain::remove(std::string_view service,
                                                      std::string_view account) {
  // The Secret Service deletes a missing item without complaint: ask first, so that "not
  // found" is told apart.
  auto present = read(service, account);
  if (!present) return std::unexpected(present.error());
  auto o = run<QKeychain::DeletePasswordJob>(home_, service, account, [](auto&) {});
  if (o.error != QKeychain::NoError) return std::unexpected(to_error(o));
  return {};
}

}  // namespace shell
