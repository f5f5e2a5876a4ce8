/*
 * Scales a picture to fit a box in its own proportions and centres it on black: 100x50 in a
 * 100x100 box is drawn at y = 25.
 */
#include "PictureFit.h"

#include <QPainter>

QImage FitPictureInto(const QImage& picture, const QSize& box) {
  if (picture.isNull() || box.isEmpty()) return QImage();
  // Without an alpha channel, transparent parts show the black fill.
  QImage canvas(box, QImage::Format_RGB32);
  canvas.fill(Qt::black);
  const QImage scaled = picture.size() == box
                            ? picture
                            : picture.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QPainter painter(&canvas);
  painter.drawImage((box.width() - scaled.width()) / 2, (box.height() - scaled.height()) / 2, scaled);
  return canvas;
}
