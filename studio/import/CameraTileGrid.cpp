#include "CameraTileGrid.h"

#include <QColor>
#include <QLatin1String>
#include <QScrollBar>

#include "CWidgetsExhibitStand.h"

namespace {
const char kScrollBarSheet[] =
    "QScrollBar:vertical{border:0px;background:#FAFAFA;width:6px;border-radius:2px;}"
    "QScrollBar::handle:vertical{background:#C5C5C5;min-height:20px;border-radius:2px;}"
    "QScrollBar::add-line:vertical{border:0px;height:0px;subcontrol-position:bottom;subcontrol-origin:margin;}"
    "QScrollBar::sub-line:vertical{border:0px;height:0px;subcontrol-position:top;subcontrol-origin:margin;}"
    "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:none;}";
}  // namespace

CWidgetsExhibitStand* MakeCameraTileGrid(QWidget* host, QSize tileSize) {
  auto* grid = new CWidgetsExhibitStand(host);
  grid->setitemSize(tileSize);
  grid->setSpacing(12, 12);
  grid->setMinTBMargin(0);
  grid->setMinLRMargin(0);
  grid->SetBackgroundColor(QColor(250, 250, 250, 255));
  if (QScrollBar* bar = grid->GetScrollBar(1)) bar->setStyleSheet(QLatin1String(kScrollBarSheet));
  return grid;
}
