#include "MusicPlayWnd.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSpacerItem>
#include <QStyleOption>

MusicPlayWnd::MusicPlayWnd(QWidget* parent) : QWidget(parent) {
  setObjectName("MusicPlayWnd");
  resize(734, 381);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  gridLayout = new QGridLayout(this);
  gridLayout->setObjectName("gridLayout");
  gridLayout->setSpacing(0);
  gridLayout->setContentsMargins(0, 0, 0, 0);
  pCenterIconLabel = new QLabel(this);
  pCenterIconLabel->setObjectName("pCenterIconLabel");
  pCenterIconLabel->setFixedSize(292, 214);
  pCenterIconLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  pCenterIconLabel->setPixmap(QPixmap(":/MediaEdit/Image/MediaEdit/music_default.png"));
  gridLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 1);
  gridLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
  gridLayout->addWidget(pCenterIconLabel, 1, 1);
  gridLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2);
  gridLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 1);
}

void MusicPlayWnd::paintEvent(QPaintEvent*) {
  QStyleOption option;
  option.initFrom(this);
  QPainter painter(this);
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
