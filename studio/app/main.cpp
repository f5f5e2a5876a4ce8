// The entry of NubraStudio: the application object (one instance per user),
// logging and the crash handler, the language table chosen in the program
// folder's LanguageSetting.xml, the main window and its event loop, then the
// process-wide objects released in a fixed order.
#include "media_edit_studio.h"
#include "pexo_application.h"
#include "studio_start.h"

int main(int argc, char** argv) {
  CPexoApplication app(argc, argv, "Tarnix");
  const int early = PrepareStudio(app);
  if (early >= 0) return early;

  MediaEditStudio window;
  ShowStudio(window);
  app.exec();

  ReleaseStudio(window);
  return 0;
}
