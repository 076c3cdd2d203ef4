// The one window "main": the web view with the page, locked to the program's own origin.
#pragma once

#include <QWebEnginePage>
#include <QWidget>

#include <functional>

class QWebEngineProfile;
class QWebEngineView;

namespace shell {

// The page: it shows the program's own files only. No navigation, popup or new window
// leaves the origin, a dropped file never replaces it, and no device or file access is
// granted to it.
class LockedPage : public QWebEnginePage {
  Q_OBJECT
 public:
  explicit LockedPage(QWebEngineProfile* profile, QObject* parent = nullptr);
  static bool is_own(const QUrl& url);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override;
  bool javaScriptConfirm(const QUrl& origin, const QString& question) override;
};

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  MainWindow(QWebEnginePage* page, std::function<void()> on_close_request);
  QWebEngineView* view() const { return view_; }

 Q_SIGNALS:
  // Size, scale, focus, visibility or minimised state changed.
  void stateChanged();

 protected:
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QWebEngineView* view_;
  std::function<void()> on_close_request_;
};

}  // namespace shell
