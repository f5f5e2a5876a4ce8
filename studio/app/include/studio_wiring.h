// The program's connections between parts that are built apart: the music
// controller of every file player, the help tutorial's player and cover
// thumbnails, the export pages' clip player, and the camera pages' services
// (video thumbnails, the time-lapse tips mark, the clip preview). main calls WireStudio once,
// before the main window is built; tests that need the real parts together
// call the same function.
#ifndef STUDIO_APP_STUDIO_WIRING_H
#define STUDIO_APP_STUDIO_WIRING_H

// Installs every factory and source below. GUI thread; safe to call again.
void WireStudio();

#endif  // STUDIO_APP_STUDIO_WIRING_H
