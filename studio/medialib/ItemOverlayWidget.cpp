/*
 * Puts an add and a delete button over a fixed-size tile and reports what the user does there
 * through signals, leaving the action to whoever is connected. The add button shows only while the
 * pointer is over the tile. The mouse handlers share pressed_: a press sets it, moves are reported
 * while it is set, and a release reports a selection and clears it.
 */
#include "ItemOverlayWidget.h"

#include <QGridLayout>
#include <QPushButton>
#include <QSpacerItem>

namespace {

constexpr int kTileWidth = 147, kTileHeight = 108;

QPushButton* MakeButton(QWidget* parent, const char* name) {
  QPushButton* button = new QPushButton(parent);
  // The style sheet from ButtonStyle selects by this object name, so both need the same text.
  button->setObjectName(name);
  button->setFixedSize(26, 22);
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

QString ButtonStyle(const char* name, const char* picture) {
  const QString base = QString(":/MediaEdit/Image/MediaEdit/%1").arg(picture);
  return QString("QPushButton#%1{border-image: url(%2_normal.png);}"
                 "QPushButton#%1:hover{border-image: url(%2_hover.png);}"
                 "QPushButton#%1:pressed{border-image: url(%2_press.png);}")
      .arg(name, base);
}

}  // namespace

ItemOverlayWidget::ItemOverlayWidget(MediaResItem* item, QWidget* parent) : QWidget(parent), item_(item) {
  SetupUi();
  pBtnAdd->hide();
  pBtnAdd->setCursor(Qt::PointingHandCursor);
  pBtnAdd->setStyleSheet(ButtonStyle("pBtnAdd", "add_material"));
  pBtnDel->setStyleSheet(ButtonStyle("pBtnDel", "delete_material"));
  connect(pBtnAdd, &QPushButton::clicked, this, &ItemOverlayWidget::signalAddBtnClick);
  connect(pBtnDel, &QPushButton::clicked, this, &ItemOverlayWidget::signalDelBtnClick);
}

void ItemOverlayWidget::SetupUi() {
  setObjectName("ItemOverlayWidget");
  setWindowTitle("QItemPic");
  setFixedSize(kTileWidth, kTileHeight);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  gridLayout = new QGridLayout(this);
  gridLayout->setObjectName("gridLayout");
  gridLayout->setSpacing(0);
  // Left, top, right, bottom: 118 x 67 stays inside the tile, so the 22 high buttons sit 31 above
  // its bottom edge with 45 free above them.
  gridLayout->setContentsMargins(14, 10, 15, 31);
  verticalSpacer = new QSpacerItem(20, 37, QSizePolicy::Minimum, QSizePolicy::Expanding);
  gridLayout->addItem(verticalSpacer, 0, 1);
  pBtnAdd = MakeButton(this, "pBtnAdd");
  gridLayout->addWidget(pBtnAdd, 1, 0);
  horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
  gridLayout->addItem(horizontalSpacer, 1, 1);
  pBtnDel = MakeButton(this, "pBtnDel");
  gridLayout->addWidget(pBtnDel, 1, 2);
}

void ItemOverlayWidget::enterEvent(QEvent* event) {
  pBtnAdd->show();
  QWidget::enterEvent(event);
}

void ItemOverlayWidget::leaveEvent(QEvent* event) {
  // A release that arrives after the pointer has left then selects nothing.
  pressed_ = false;
  pBtnAdd->hide();
  QWidget::leaveEvent(event);
}

// Any mouse button counts as a press.
void ItemOverlayWidget::mousePressEvent(QMouseEvent*) { pressed_ = true; }

void ItemOverlayWidget::mouseMoveEvent(QMouseEvent*) {
  if (pressed_) emit signalMousePressMove();
}

void ItemOverlayWidget::mouseReleaseEvent(QMouseEvent*) {
  if (!pressed_) return;
  emit signalSelectItem();
  pressed_ = false;
}
