// The one window "main": the web view with the page, locked to the program's own origin.
#include "shell/main_window.hpp"

#include "core/desktop/context.hpp"

#include <QChildEvent>
#include <QCloseEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWheelEvent>

namespace shell {

LockedPage::LockedPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent) {
  // A file or link dropped on the page is the page's business, never a navigation.
  settings()->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
  settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  // The support view copies the technical data; the page never reads the clipboard.
  settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
  connect(this, &QWebEnginePage::featurePermissionRequested, this,
          [this](const QUrl& origin, Feature feature) {
            setFeaturePermission(origin, feature, PermissionDeniedByUser);
          });
  connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
          [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
  // Some addresses (about:blank) commit without asking: the page goes straight back home.
  connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
    if (!url.isEmpty() && !is_own(url))
      setUrl(QUrl(QString::fromUtf8(context::kStartUrl.data(), context::kStartUrl.size())));
  });
  // A page whose renderer died comes back rather than leaving an empty window.
  connect(this, &QWebEnginePage::renderProcessTerminated, this,
          [this](RenderProcessTerminationStatus status, int) {
            if (status != NormalTerminationStatus) triggerAction(Reload);
          });
}

bool LockedPage::is_own(const QUrl& url) {
  return url.scheme() == QLatin1String(context::kScheme.data()) &&
         url.host() == QLatin1String(context::kHost.data());
}

bool LockedPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  return is_own(url);
}

QWebEnginePage* LockedPage::createWindow(WebWindowType) { return nullptr; }

bool LockedPage::javaScriptConfirm(const QUrl&, const QString& question) {
  // The page asks yes-or-no questions; the web view's own dialog would be titled with the
  // page's address and answered in English.
  QMessageBox box(QMessageBox::Question,
                  QString::fromUtf8(context::kProductName.data(), context::kProductName.size()),
                  question, QMessageBox::NoButton, QWebEngineView::forPage(this));
  box.setTextFormat(Qt::PlainText);
  QPushButton* yes = box.addButton(QStringLiteral("Sì"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(QStringLiteral("No"), QMessageBox::NoRole);
  box.setDefaultButton(yes);
  box.setEscapeButton(no);
  box.exec();
  return box.clickedButton() == yes;
}

QStringList LockedPage::chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) {
  // Files reach the core through its own dialogs, never through the page.
  return {};
}

MainWindow::MainWindow(QWebEnginePage* page, std::function<void()> on_close_request)
    : view_(new QWebEngineView(this)), on_close_request_(std::move(on_close_request)) {
  setWindowTitle(QString::fromUtf8(context::kWindowTitle.data(), context::kWindowTitle.size()));
  resize(context::kWidth, context::kHeight);
  setMinimumSize(context::kMinWidth, context::kMinHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  view_->setPage(page);

  // Only the editing actions in the context menu: nothing that reloads, leaves or inspects.
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    auto* request = view_->lastContextMenuRequest();
    if (!request) return;
    QMenu menu(this);
    auto* p = view_->page();
    // Named here: the web engine has no Italian texts of its own for these.
    const auto add = [&](const QString& text, QWebEnginePage::WebAction action) {
      QObject::connect(menu.addAction(text), &QAction::triggered, p,
                       [p, action] { p->triggerAction(action); });
    };
    const auto flags = request->editFlags();
    if (request->isContentEditable()) {
      if (flags & QWebEngineContextMenuRequest::CanCut)
        add(QStringLiteral("Taglia"), QWebEnginePage::Cut);
      if (flags & QWebEngineContextMenuRequest::CanCopy)
        add(QStringLiteral("Copia"), QWebEnginePage::Copy);
      if (flags & QWebEngineContextMenuRequest::CanPaste)
        add(QStringLiteral("Incolla"), QWebEnginePage::Paste);
      if (flags & QWebEngineContextMenuRequest::CanSelectAll)
        add(QStringLiteral("Seleziona tutto"), QWebEnginePage::SelectAll);
    } else if (flags & QWebEngineContextMenuRequest::CanCopy) {
      add(QStringLiteral("Copia"), QWebEnginePage::Copy);
    }
    if (!menu.isEmpty()) menu.exec(view_->mapToGlobal(pos));
  });

  // Zoom keys and ctrl+wheel zoom are off: watch the view's render widget as it comes.
  view_->installEventFilter(this);
  if (view_->focusProxy()) view_->focusProxy()->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
  if (watched == view_ && e->type() == QEvent::ChildAdded) {
    if (auto* child = static_cast<QChildEvent*>(e)->child(); child && child->isWidgetType())
      child->installEventFilter(this);
  }
  if (e->type() == QEvent::Wheel &&
      (static_cast<QWheelEvent*>(e)->modifiers() & Qt::ControlModifier))
    return true;
  return QWidget::eventFilter(watched, e);
}

void MainWindow::closeEvent(QCloseEvent* e) {
  // The close button never closes the window: the preference decides how it goes away.
  e->ignore();
  if (on_close_request_) on_close_request_();
}

void MainWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::ActivationChange || e->type() == QEvent::WindowStateChange)
    Q_EMIT stateChanged();
}

void MainWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  Q_EMIT stateChanged();
}

void MainWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  Q_EMIT stateChanged();
}

void MainWindow::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  Q_EMIT stateChanged();
}

}  // namespace shell
