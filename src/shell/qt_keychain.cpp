// The system keychain through QtKeychain: Secret Service on Linux, the Keychain on macOS.
#include "shell/qt_keychain.hpp"

#include <qt6keychain/keychain.h>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>

namespace shell {

std::string keychain_no_answer_text(std::chrono::milliseconds wait) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  return "non ha risposto entro " + std::to_string(std::max<long long>(secs, 1)) +
         (secs > 1 ? " secondi" : " secondo") +
         "; controlla che sia attivo e sbloccato, poi riprova";
}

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

// Creates the job on the keychain thread, starts it there and waits here for its end, or
// for `wait`: a keychain that hangs (a prompt nobody answers, a daemon that stopped) must
// not hold its caller for ever. A job that ends later finds no one waiting.
template <class Job>
Outcome run(QObject* home, std::chrono::milliseconds wait, std::string_view service,
            std::string_view account, std::function<void(Job&)> prepare) {
  auto done = std::make_shared<std::promise<Outcome>>();
  auto answer = done->get_future();
  const QString svc = q(service), key = q(account);
  QMetaObject::invokeMethod(
      home,
      [done, svc, key, prepare = std::move(prepare)] {
        auto* job = new Job(svc);
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(key);
        if (prepare) prepare(*job);
        QObject::connect(job, &QKeychain::Job::finished, [done](QKeychain::Job* j) {
          Outcome o{j->error(), j->errorString().toStdString(), {}};
          if (auto* r = qobject_cast<QKeychain::ReadPasswordJob*>(j);
              r && o.error == QKeychain::NoError)
            o.data = r->textData().toStdString();
          done->set_value(std::move(o));
        });
        job->start();
      },
      Qt::QueuedConnection);
  if (answer.wait_for(wait) != std::future_status::ready)
    return {QKeychain::OtherError, keychain_no_answer_text(wait), {}};
  return answer.get();
}

}  // namespace

QtKeychain::QtKeychain(std::chrono::milliseconds wait) : home_(keychain_thread()), wait_(wait) {}

std::expected<void, KeychainError> QtKeychain::store(std::string_view service,
                                                     std::string_view account,
                                                     std::string_view secret) {
  const QString text = q(secret);
  auto o = run<QKeychain::WritePasswordJob>(
      home_, wait_, service, account, [text](QKeychain::WritePasswordJob& j) { j.setTextData(text); });
  if (o.error != QKeychain::NoError) return std::unexpected(to_error(o));
  return {};
}

std::expected<std::string, KeychainError> QtKeychain::read(std::string_view service,
                                                           std::string_view account) {
  auto o = run<QKeychain::ReadPasswordJob>(home_, wait_, service, account, {});
  if (o.error != QKeychain::NoError) return std::unexpected(to_error(o));
  return std::move(o.data);
}

std::expected<void, KeychainError> QtKeychain::remove(std::string_view service,
                                                      std::string_view account) {
  // The Secret Service deletes a missing item without complaint: ask first, so that "not
  // found" is told apart.
  auto present = read(service, account);
  if (!present) return std::unexpected(present.error());
  auto o = run<QKeychain::DeletePasswordJob>(home_, wait_, service, account, {});
  if (o.error != QKeychain::NoError) return std::unexpected(to_error(o));
  return {};
}

}  // namespace shell
