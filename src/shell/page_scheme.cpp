// Serves the page's files from the program's resources under its own origin.
#include "shell/page_scheme.hpp"

#include "core/desktop/context.hpp"

#include <QBuffer>
#include <QFile>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace shell {

// Registers the page's URL scheme and answers requests for it from the embedded resources.
// Registration has to come before the application object is created, or Qt WebEngine does not take
// the scheme up. Each request then reaches requestStarted, which turns the URL path into a file
// name and either replies with bytes and a MIME type or fails the job.
void register_page_scheme() {
  QWebEngineUrlScheme scheme(QByteArray(context::kScheme.data(), context::kScheme.size()));
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                  QWebEngineUrlScheme::LocalAccessAllowed);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET" || url.host() != QLatin1String(context::kHost.data())) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const auto file = context::page_file(url.path().toStdString());
  if (!file) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  QFile res(":/ui/" + QString::fromStdString(*file));
  if (!res.open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  QByteArray body = res.readAll();
  // The policy goes into the document itself; other files are sent as stored.
  if (*file == "index.html") {
    const std::string served =
        context::with_policy(std::string_view(body.constData(), body.size()));
    body = QByteArray(served.data(), static_cast<qsizetype>(served.size()));
  }
  // The reply is read after this function returns, so the buffer belongs to the job and is freed
  // with it.
  auto* buffer = new QBuffer(job);
  buffer->setData(body);
  const std::string_view mime = context::mime_type(*file);
  job->reply(QByteArray(mime.data(), static_cast<qsizetype>(mime.size())), buffer);
}

}  // namespace shell
