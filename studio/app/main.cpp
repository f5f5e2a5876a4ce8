// The entry of NubraStudio: the application object (one instance per user),
// logging and the crash handler, the language table chosen in the program
// folder's LanguageSetting.xml, the main window and its event loop (which a
// quit signal ends as closing the window does), then the process-wide objects
// released in a fixed order and this run's temporary files removed.
#include <QtGlobal>

#include "CPexoApplication.h"
#include "MediaEditStudio.h"
#include "studio_start.h"

int main(int argc, char** argv) {
  // First of all: a crash anywhere in the start (the X connection, the skin,
  // the instance check) leaves its report.
  CPexoApplication::InstallStartCrashHandler();
  // Nothing of the program draws through Qt's OpenGL (video goes through the
  // display layer's software renderer): the X11 platform is kept from loading
  // the GL driver, which costs the first window a moment and the process
  // tens of megabytes. A setting of the user's own is left as it is.
  if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "none");
  CPexoApplication app(argc, argv, "Tarnix");
  const int early = PrepareStudio(app);
  if (early >= 0) return early;

  bool logoutRunning = false;
  {
    MediaEditStudio window;
    ShowStudio(window);
    app.exec();
    logoutRunning = window.IsLogoutRunning();
  }
  // The window and its pages go first, while the engine adapter they call on
  // their way out is still there.
  ReleaseStudio(logoutRunning);
  RemoveRunTempFiles();
  return 0;
}
