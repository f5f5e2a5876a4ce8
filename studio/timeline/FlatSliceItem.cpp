#include "FlatSliceItem.h"

#include <QFontMetrics>
#include <QPainter>

FlatSliceItem::FlatSliceItem(const SliceInfo* info, QObject* scene) : UnVideoSliceItem(info, scene) {
  handlePicture_.load(":/MediaEdit/Image/MediaEdit/music_handle.png");
}

QRectF FlatSliceItem::boundingRect() const { return QRectF(0, 0, m_fSliceWidth, kHeight); }

QRectF FlatSliceItem::GetSliceRect() { return boundingRect(); }

void FlatSliceItem::DrawItem(QPainter* painter) {
  const QRectF s = GetSliceRect();
  painter->fillRect(s, BodyColor());
  if (s.width() > 8) {
    const int room = static_cast<int>(s.width() - 8);
    const QString text = painter->fontMetrics().elidedText(BarText(), Qt::ElideRight, room);
    painter->setPen(QPen(Qt::white, 1));
    painter->drawText(s.adjusted(8, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
  }
  DrawFrameAndHandles(painter, s, 1);
}
