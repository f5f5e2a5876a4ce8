// The entry of NubraStudio: the application object (one instance per user),
// logging and the crash handler, the language table chosen in the program
// folder's LanguageSetting.xml, the main window and its event loop, then the
// process-wide objects released in a fixed order.
#include <QApplication>
#include <QDir>

#include <cstdio>

#include "CLanguageParser.h"
#include "EditOperator.h"
#include "LanguageSetting.h"
#include "appdata.h"
#include "log_printf.h"
#include "media_edit_studio.h"
#include "pexo_application.h"
#include "studio_pages.h"
#include "studio_wiring.h"

// The language type of the program folder's LanguageSetting.xml; 2 when the
// file cannot be read.
unsigned int ReadLanguageSettingType() {
  return ReadLanguageSettingType(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()));
}

int main(int argc, char** argv) {
  CPexoApplication app(argc, argv, "Tarnix");
  // Qt 5 reads every 8-bit text of the program (paths, built-in texts) as
  // UTF-8, so there are no codecs to settle here.
  const QString programFolder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
  QCoreApplication::addLibraryPath(programFolder + QDir::separator() + "plugins" + QDir::separator());
  if (app.IsRunning()) return 0;

  app.InitLog();
  app.InstallCrashHandler();
  const unsigned int languageType = ReadLanguageSettingType();
  CLanguageParser* language = CLanguageParser::GetInstance();
  if (!language) {
    // Without the language service no window can be built: say so and fail.
    NS_LOG_ERROR("no language service; the program stops");
    std::fprintf(stderr, "NubraStudio: no language service\n");
    app.UninitLog();
    CAppData::ReleaseInstance();
    return 1;
  }
  language->LoadStringFile(static_cast<int>(languageType));
  NS_LOG_INFO("language type %u", languageType);

  WireStudio();
  MediaEditStudio window;
  window.show();
  NS_LOG_INFO("main window shown");
  app.exec();

  EditOperator::ReleaseInstance();
  // A logout that outlived exit's wait still uses the cloud client: leave it
  // to the end of the process rather than delete it under the thread.
  if (!window.IsLogoutRunning()) StudioPages::ReleaseCloudClient();
  CAppData::ReleaseInstance();
  return 0;
}
