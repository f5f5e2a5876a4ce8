/*
 * Draws a video clip on the timeline: a strip of thumbnails, a box with the playing time, the
 * frame and handles, and a transition area at the right end. SetVideoSliceWidth works out which
 * file times the strip shows and prepares the image blocks; timerEvent then fetches pictures from
 * the model into thumbnails_, and DrawSingleThumb pastes them into the blocks. DrawItem only
 * copies finished blocks to the screen. Layout, fetching and painting share the blocks under
 * stripLock_. The rectangles for painting and hit tests all derive from m_fSliceWidth and the
 * slice's length in seconds.
 */
#include "VideoSliceItem.h"

#include <QCursor>
#include <QDebug>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QMutexLocker>
#include <QPainter>
#include <QTimerEvent>

#include <cmath>

#include "TimelineModel.h"
#include "SliceLayoutEntry.h"

namespace {

const char* const kPictures = ":/MediaEdit/Image/MediaEdit/";

QImage Picture(const char* name) { return QImage(QString(kPictures) + name); }

// Rounds up for a non-negative a and a positive b: CeilDiv(250, 100) is 349 / 100 = 3, and
// CeilDiv(0, 100) is 0.
int CeilDiv(int a, int b) { return (a + b - 1) / b; }

}  // namespace

VideoSliceItem::VideoSliceItem(const SliceInfo* info, QObject* scene, TimelineModel* model)
    : UnVideoSliceItem(info, scene), model_(model) {
  handlePicture_ = Picture("video_handle.png");
  // The order matters: DrawTransition picks a picture by index, 0 for normal, 1 for hovered and 2
  // for selected.
  const char* const states[3] = {"normal", "hover", "press"};
  for (int i = 0; i < 3; ++i) {
    noEffect_[i] = Picture(QString("no_effect_%1.png").arg(states[i]).toLatin1().constData());
    effect_[i] = Picture(QString("icn_transition_%1.png").arg(states[i]).toLatin1().constData());
  }
  // DrawTransition relies on this order too: 0 and 2 are the end caps, 1 the stretched middle.
  const char* const sides[3] = {"left", "middle", "right"};
  for (int i = 0; i < 3; ++i) {
    transBg_[i] = Picture(QString("transition_%1_bg.png").arg(sides[i]).toLatin1().constData());
    narrowNormal_[i] = Picture(QString("transition_%1_normal.png").arg(sides[i]).toLatin1().constData());
    narrowSelect_[i] = Picture(QString("transition_%1_select.png").arg(sides[i]).toLatin1().constData());
  }
  boxHours_.load(":/Common/Image/Common/time_bg.png");
  boxMinutes_.load(":/Common/Image/Common/time_bg_1.png");
  // The engine starts delivering the key frames of the whole file.
  if (model_) model_->RequestKeyFrames(m_stSliceInfo.strFilePath);
}

VideoSliceItem::~VideoSliceItem() { qDeleteAll(blocks_); }

// Sums the blocks only; the pictures kept in thumbnails_ are not counted.
qint64 VideoSliceItem::StripBytes() const {
  QMutexLocker lock(&stripLock_);
  qint64 bytes = 0;
  for (const QImage* block : blocks_) bytes += block->sizeInBytes();
  return bytes;
}

bool VideoSliceItem::IsOpeningOrEnding() const {
  return m_stSliceInfo.nVideoFrontTailType == 1 || m_stSliceInfo.nVideoFrontTailType == 2;
}

QRectF VideoSliceItem::boundingRect() const { return QRectF(0, 0, m_fSliceWidth, kHeight); }

// The width that stands for the clip's last second, which the transition area takes. A 200 px clip
// of 4 s gives 50; a clip of 1 s gives half its width, as otherwise nothing would be left for the
// body. The length must not be 0, which both callers check first.
double VideoSliceItem::LastSecondWidth() const {
  const uint32_t len = m_stSliceInfo.nSliceTimeLen;
  return len == 1 ? m_fSliceWidth * 0.5 : m_fSliceWidth / len;
}

QRectF VideoSliceItem::GetSliceRect() {
  if (m_stSliceInfo.nSliceTimeLen == 0) return QRectF();
  if (IsOpeningOrEnding()) return QRectF(0, 0, m_fSliceWidth, kHeight);
  return QRectF(0, 0, m_fSliceWidth - LastSecondWidth(), kHeight);
}

// Leaves a 1 px gap on each side of the last second's share: for 200 px and 4 s the body ends at
// 150 and this area runs from 151 to 199.
QRectF VideoSliceItem::GetTransitionRect() const {
  if (m_stSliceInfo.nSliceTimeLen == 0 || IsOpeningOrEnding()) return QRectF();
  const double a = LastSecondWidth();
  return QRectF(m_fSliceWidth - a + 1, 0, a - 2, kHeight);
}

void VideoSliceItem::SetSelected(bool selected, bool transitionSelected) {
  if (transitionSelected != transitionSelected_) {
    transitionSelected_ = transitionSelected;
    update();
  }
  SliceItemBase::SetSelected(selected, transitionSelected);
}

// Sets the item's width and, with rebuild, lays the strip out again. The bad-input test comes
// first, so a refused call changes nothing; written as !(width > 0), it also refuses NaN. Mode 1
// is the drag mode, in which DrawStrip shifts the existing strip.
bool VideoSliceItem::SetVideoSliceWidth(double width, bool rebuild, int mode) {
  const SliceInfo& s = m_stSliceInfo;
  if (!(width > 0) || s.nFileTimeLen == 0 || s.nSliceTimeLen == 0) {
    qDebug() << "VideoSliceItem::SetVideoSliceWidth() fail 1 m_fSliceWidth=" << m_fSliceWidth
             << " fSliceWidth=" << width << " m_stSliceInfo.nFileTimeLen=" << s.nFileTimeLen
             << " m_stSliceInfo.nSliceTimeLen=" << s.nSliceTimeLen;
    return false;
  }
  // Taken only on entering mode 1, so later calls of the same drag keep the first width. It must
  // precede the assignment of m_fSliceWidth, from which GetSliceRect computes.
  if (widthMode_ != 1 && mode == 1) widthAtDragStart_ = GetSliceRect().width();
  const double area = width - width / s.nSliceTimeLen;
  if (rebuild) {
    // The timer id is overwritten below, so a timer still running has to be killed while its id is
    // known.
    if (thumbTimerId_ != -1) killTimer(thumbTimerId_);
    QMutexLocker lock(&stripLock_);
    const int h = static_cast<int>(area);
    const int n = CeilDiv(h, kThumbWidth);
    keys_.clear();
    for (int i = 0; i < n; ++i) {
      // The fraction of the strip at which thumbnail i starts, turned into a file time in ms: for
      // a slice that begins at 10 s and lasts 4 s, a fraction of 0.5 gives key 12000. If h is 0
      // the loop does not run, so area is never a zero divisor here.
      const float f = static_cast<float>(i * kThumbWidth / area);
      keys_.append(static_cast<int32_t>(s.nSliceBeginTime * 1000.0 + s.nSliceTimeLen * 1000.0 * f));
    }
    blockCount_ = CeilDiv(h, kBlockWidth);
    // The blocks are as wide as the strip: those past a narrower strip
    // go, and a block of another width is made again.
    for (auto it = blocks_.begin(); it != blocks_.end();) {
      if (it.key() < blockCount_) {
        ++it;
        continue;
      }
      delete it.value();
      it = blocks_.erase(it);
    }
    for (int j = 0; j < blockCount_; ++j) {
      // Every block is full width except the last, which takes the remainder.
      const int w = j + 1 < blockCount_ ? kBlockWidth : h - (blockCount_ - 1) * kBlockWidth;
      QImage*& block = blocks_[j];
      if (!block) {
        block = new QImage(w, static_cast<int>(kHeight), QImage::Format_ARGB32);
        block->fill(Qt::black);
      } else if (block->width() != w) {
        // The swap replaces the pixels behind the same pointer, so the map entry stays valid; the
        // old pixels are freed with fresh.
        QImage fresh(w, static_cast<int>(kHeight), QImage::Format_ARGB32);
        fresh.fill(Qt::black);
        block->swap(fresh);
      }
    }
    bool missing = false;
    for (int k = 0; k < keys_.size(); ++k) {
      auto it = thumbnails_.constFind(keys_[k]);
      if (it == thumbnails_.constEnd()) {
        missing = true;
        continue;
      }
      // Thumbnail k goes to block k / kThumbsPerBlock, at slot k % kThumbsPerBlock. With 10 to a
      // block, for instance, k = 23 would land in block 2, slot 3.
      if (QImage* block = blocks_.value(k / kThumbsPerBlock)) {
        QPainter p(block);
        p.drawImage((k % kThumbsPerBlock) * kThumbWidth, 0, *it);
      }
    }
    if (missing && keyFramesSeen_ && model_ && !model_->HasKeyFrames(m_stSliceInfo.strFilePath)) {
      // The file's pictures came and have left the model's store since (it
      // keeps the files used most recently): the engine makes them again.
      keyFramesSeen_ = false;
      model_->RequestKeyFrames(m_stSliceInfo.strFilePath);
    }
    thumbTimerId_ = missing ? startTimer(2000) : -1;
  }
  widthMode_ = mode;
  // Qt must be told before boundingRect changes, and that depends on m_fSliceWidth, so this call
  // has to stay ahead of the assignment.
  prepareGeometryChange();
  m_fSliceWidth = width;
  return true;
}

// Pastes one stored thumbnail into its block; false if the picture, its key or its block is absent
// from the current layout. It takes no lock itself: timerEvent calls it with stripLock_ held.
bool VideoSliceItem::DrawSingleThumb(int32_t key) {
  auto it = thumbnails_.constFind(key);
  if (it == thumbnails_.constEnd()) {
    qDebug() << "VideoSliceItem::DrawSingleThumb() 1";
    return false;
  }
  const int k = keys_.indexOf(key);
  if (k < 0) {
    qDebug() << "VideoSliceItem::DrawSingleThumb() 2";
    return false;
  }
  if (k / kThumbsPerBlock >= blockCount_) {
    qDebug() << "VideoSliceItem::DrawSingleThumb() 3";
    return false;
  }
  QImage* block = blocks_.value(k / kThumbsPerBlock);
  if (!block) {
    qDebug() << "VideoSliceItem::DrawSingleThumb() 4";
    return false;
  }
  QPainter p(block);
  p.drawImage((k % kThumbsPerBlock) * kThumbWidth, 0, *it);
  return true;
}

void VideoSliceItem::timerEvent(QTimerEvent* event) {
  if (event->timerId() != thumbTimerId_) return;
  if (!model_) return;
  bool changed = false;
  {
    QMutexLocker lock(&stripLock_);
    for (int32_t key : keys_) {
      if (thumbnails_.contains(key)) continue;
      QImage picture;
      // Keys ascend in time, so the pass ends at the first one the model cannot serve and does not
      // ask for later ones.
      if (!model_->Thumbnail(m_stSliceInfo.strFilePath, static_cast<uint32_t>(key), &picture) || picture.isNull()) break;
      thumbnails_.insert(key, picture);
      DrawSingleThumb(key);
      changed = true;
      keyFramesSeen_ = true;
    }
  }
  if (!changed) {
    killTimer(thumbTimerId_);
    thumbTimerId_ = -1;
  } else {
    update();
  }
}

void VideoSliceItem::DrawStrip(QPainter* painter, const QRectF& slice) {
  QMutexLocker lock(&stripLock_);
  // Whatever no block covers stays black.
  painter->fillRect(slice, Qt::black);
  const int sw = static_cast<int>(slice.width());
  if (widthMode_ != 1) {
    const int n = CeilDiv(sw, kBlockWidth);
    for (int i = 0; i < n; ++i) {
      const QImage* block = blocks_.value(i);
      if (!block) continue;
      // The last block is cropped to the slice: its share is what remains after n - 1 full blocks.
      const int w = i + 1 < n ? kBlockWidth : sw - (n - 1) * kBlockWidth;
      painter->drawImage(QPointF(i * kBlockWidth, 0), *block, QRectF(0, 0, w, kHeight));
    }
    return;
  }
  const double d = widthAtDragStart_;
  if (d == 0) return;
  // Keep the strip's right end in place while the left handle moves.
  double src = slice.width() >= d ? 0 : d - slice.width();
  // With 300 px at the start of the drag, shrinking to 260 skips the strip's first 40 px (src 40,
  // dst 0), while growing to 340 starts drawing at 40 (src 0, dst 40) and leaves the gap black.
  double dst = slice.width() >= d ? slice.width() - d : 0;
  const double end = slice.width();
  while (dst < end) {
    const int b = static_cast<int>(src) / kBlockWidth;
    const QImage* block = blocks_.value(b);
    if (!block || b >= blockCount_) break;
    const double inBlock = src - b * kBlockWidth;
    // Each pass copies up to the end of the block or of the slice, whichever comes first. At the
    // end of a last block narrower than kBlockWidth, src still maps to that block and piece
    // becomes 0, so the check below is what ends the loop.
    const double piece = std::min(block->width() - inBlock, end - dst);
    if (piece <= 0) break;
    painter->drawImage(QPointF(dst, 0), *block, QRectF(inBlock, 0, piece, kHeight));
    src += piece;
    dst += piece;
  }
}

// Has two looks by width: from 10 px a background with a centred 10 x 16 icon, from 2 px a plain
// three-part bar, and below that nothing.
void VideoSliceItem::DrawTransition(QPainter* painter, const QRectF& t) {
  if (t.width() >= 10) {
    painter->drawImage(QRectF(t.left(), 0, 3, t.height()), transBg_[0]);
    painter->drawImage(QRectF(t.left() + 3, 0, t.width() - 6, t.height()), transBg_[1]);
    painter->drawImage(QRectF(t.right() - 3, 0, 3, t.height()), transBg_[2]);
    const QImage* set = m_stSliceInfo.nTransType != 0 ? effect_ : noEffect_;
    // Selection wins over hovering.
    const int state = transitionSelected_ ? 2 : transitionHovered_ ? 1 : 0;
    painter->drawImage(QRectF(t.left() + (t.width() - 10) / 2, (t.height() - 16) / 2, 10, 16), set[state]);
  } else if (t.width() >= 2) {
    const bool lit = m_stSliceInfo.nTransType != 0 || transitionSelected_ || transitionHovered_;
    const QImage* set = lit ? narrowSelect_ : narrowNormal_;
    // Cap widths come from the normal set even when the select set is drawn; a picture that failed
    // to load counts as 1 px wide.
    const double lw = narrowNormal_[0].width() > 0 ? narrowNormal_[0].width() : 1;
    const double rw = narrowNormal_[2].width() > 0 ? narrowNormal_[2].width() : 1;
    painter->drawImage(QRectF(t.left(), 0, lw, t.height()), set[0]);
    if (t.width() > 2) painter->drawImage(QRectF(t.left() + lw, 0, t.width() - lw - rw, t.height()), set[1]);
    painter->drawImage(QRectF(t.right() - rw, 0, rw, t.height()), set[2]);
  }
}

// Paints back to front: title or strip, time box, frame and handles, then the transition area. A
// title picture wider than the slice is left out, but its grey background is still filled.
void VideoSliceItem::DrawItem(QPainter* painter) {
  const QRectF s = GetSliceRect();
  if (IsOpeningOrEnding()) {
    const QImage title(":/MediaEdit/Image/MediaEdit/default_title.png");
    if (!title.isNull()) {
      painter->fillRect(s, QColor(85, 85, 85));
      if (title.width() <= s.width())
        painter->drawImage(QPointF(static_cast<int>((s.width() - title.width()) / 2),
                                   static_cast<int>((s.height() - title.height()) / 2)),
                           title);
    }
  } else {
    DrawStrip(painter, s);
  }
  const uint32_t t = PlayingSeconds(m_stSliceInfo);
  const bool hours = t >= 3600;
  const QImage& box = hours ? boxHours_ : boxMinutes_;
  const int boxWidth = hours ? 52 : 36;
  // Right-aligns the box and moves it 10 px left of the right handle when selected: a 100 px body
  // with the 36 px box gives x = 64, or 54 selected. A box that would start left of the slice is
  // not drawn.
  const int x = static_cast<int>(s.width() - boxWidth - (selected_ ? 10 : 0));
  if (x >= 0) {
    const QRectF boxRect(x, 0, boxWidth, 18);
    painter->drawImage(boxRect, box);
    QFont font(QString::fromUtf8("微软雅黑"));
    font.setPixelSize(12);
    font.setBold(false);
    painter->save();
    painter->setFont(font);
    painter->setPen(QPen(Qt::white, 1));
    // 3725 s reads 01:02:05, and 125 s reads 02:05.
    const QString text = hours ? QString::asprintf("%02u:%02u:%02u", t / 3600, (t % 3600) / 60, t % 60)
                               : QString::asprintf("%02u:%02u", t / 60, t % 60);
    painter->drawText(boxRect, Qt::AlignCenter, text);
    painter->restore();
  }
  DrawFrameAndHandles(painter, s, 0);
  if (!IsOpeningOrEnding()) DrawTransition(painter, GetTransitionRect());
}

void VideoSliceItem::hoverEnterEvent(QGraphicsSceneHoverEvent* event) {
  const QPointF p = event->pos();
  if (GetSliceRect().contains(p))
    hovered_ = true;
  else if (GetTransitionRect().contains(p))
    transitionHovered_ = true;
  update();
}

void VideoSliceItem::hoverMoveEvent(QGraphicsSceneHoverEvent* event) {
  const QPointF p = event->pos();
  setCursor(IsInHandleArea(0, p) || IsInHandleArea(1, p) ? Qt::SizeHorCursor : Qt::ArrowCursor);
  // Both flags are worked out on each move, because the pointer can pass between body and
  // transition area without leaving the item.
  const bool hovered = GetSliceRect().contains(p);
  const bool transition = GetTransitionRect().contains(p);
  if (hovered != hovered_ || transition != transitionHovered_) {
    hovered_ = hovered;
    transitionHovered_ = transition;
    update();
  }
}

void VideoSliceItem::hoverLeaveEvent(QGraphicsSceneHoverEvent*) {
  const bool was = hovered_ || transitionHovered_;
  hovered_ = false;
  transitionHovered_ = false;
  if (was) update();
}

void VideoSliceItem::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    // An ignored press is offered to the items below. The plain returns further down leave the
    // event accepted, so this item still receives the matching release.
    event->ignore();
    return;
  }
  const QPointF p = event->pos();
  if (!GetSliceRect().contains(p) || !selected_) return;
  if (IsInHandleArea(0, p)) {
    pressPoint_ = event->scenePos();
    leftDrag_ = true;
  } else if (IsInHandleArea(1, p)) {
    pressPoint_ = event->scenePos();
    rightDrag_ = true;
  }
}
