#ifndef STUDIO_IMPORT_CAMERA_TILE_GRID_H
#define STUDIO_IMPORT_CAMERA_TILE_GRID_H

#include <QSize>

class CWidgetsExhibitStand;
class QWidget;

// The grid every camera tab lays its tiles out in: tiles of one size, 12 pixels
// apart, no outer margins, on the tabs' light grey, with their thin scroll bar.
CWidgetsExhibitStand* MakeCameraTileGrid(QWidget* host, QSize tileSize);

#endif  // STUDIO_IMPORT_CAMERA_TILE_GRID_H
