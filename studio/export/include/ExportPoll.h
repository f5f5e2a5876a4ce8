// What one poll of the engine's export progress means for the progress page,
// and the text that tells the user why an export failed. Plain logic, no
// widget: the page (ExportProgressWidget) shows what it decides.
#ifndef STUDIO_EXPORTPOLL_H
#define STUDIO_EXPORTPOLL_H

#include <QString>
#include <cstdint>

struct ExportPoll {
  enum Kind {
    kRunning,   // percent: 0 to 99
    kComplete,  // the movie is whole under its name; percent 100
    kFailed,    // the export ended without a movie; code names the cause
  };

  // code and progress as the engine's progress call answered them
  // (KST_Mux_GetProgress): any code other than KST_OK is a failure, whatever
  // progress says (a failed export reports -1); a progress outside 0..1
  // never becomes a percentage outside 0..100.
  static ExportPoll Read(uint32_t code, float progress);

  // The text of a failed export for the user, in the program's language:
  // the cause and what to do for a full disk, a folder that may not be
  // written and a clip that cannot be read; the engine code's own text
  // otherwise.
  static QString FailureText(uint32_t code);

  Kind kind = kRunning;
  int percent = 0;
  uint32_t code = 0;
};

#endif  // STUDIO_EXPORTPOLL_H
