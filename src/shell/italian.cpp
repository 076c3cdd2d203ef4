// The program's one language: Qt's own texts and the web view's in Italian, whatever the system's.
#include "shell/italian.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace shell {

void speak_italian(QCoreApplication& app) {
  const QLocale italian(QLocale::Italian, QLocale::Italy);
  QLocale::setDefault(italian);
  // The file dialogs' labels and buttons; "qt" gathers the catalogues of Qt's modules. Without
  // Debian's qt6-translations-l10n they stay English, and everything else still works.
  auto* qt = new QTranslator(&app);
  if (qt->load(italian, "qt", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(qt);
  else delete qt;
}

}  // namespace shell
