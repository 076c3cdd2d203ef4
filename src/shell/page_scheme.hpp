// Serves the page's files from the program's resources under its own origin.
#pragma once

#include <QWebEngineUrlSchemeHandler>

namespace shell {

// Registers the page's scheme with the web engine; must run before the application object.
void register_page_scheme();

class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace shell
