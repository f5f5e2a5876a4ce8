// The entry of NubraStudio: the application object (one instance per user),
// logging and the crash handler, the language table chosen in the program
// folder's LanguageSetting.xml, the main window and its event loop (which a
// quit signal ends as closing the window does), then the process-wide objects
// released in a fixed order and this run's temporary files removed.
#include "CPexoApplication.h"
#include "MediaEditStudio.h"
#include "studio_start.h"

int main(int argc, char** argv) {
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
