// The program's one language: Qt's own texts and the web view's in Italian, whatever the system's.
#pragma once

class QCoreApplication;

namespace shell {

// Sets Italian as the locale of everything Qt builds from here on (the web view takes its
// language from it when it starts) and loads Qt's Italian translations for its dialogs.
// Call after the application object exists and before any web engine object.
void speak_italian(QCoreApplication& app);

}  // namespace shell
