#include "SubtitleInputBkgLabel.h"

#include <QGraphicsBlurEffect>
#include <QPainter>
#include <QtDebug>

SubtitleInputBkgLabel::SubtitleInputBkgLabel(QWidget* parent) : QLabel(parent) {
  QGraphicsBlurEffect* blur = new QGraphicsBlurEffect(this);
  blur->setBlurRadius(10);
  setGraphicsEffect(blur);
}

bool SubtitleInputBkgLabel::SetBkg(const char* data, int length) {
  QPixmap picture;
  if (!data || length <= 0 || !picture.loadFromData(reinterpret_cast<const uchar*>(data), static_cast<uint>(length))) {
    qDebug() << "SubtitleInputBkgLabel::SetBkg() m_pixmapBkg.loadFromData() fial";
    return false;
  }
  m_pixmapBkg = picture;
  update();
  return true;
}

void SubtitleInputBkgLabel::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  if (m_pixmapBkg.isNull()) return;
  QPainter painter(this);
  painter.drawPixmap(rect(), m_pixmapBkg);
}
