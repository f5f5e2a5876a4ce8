// The item of one video slice (also the opening and ending clips): a strip
// of key-frame thumbnails of the slice's source range, the playing length in
// a box at its right end, the selection frame, the resize handles while
// selected and the transition area over its last second. The strip's blocks
// cover its width only; a strip laid out again asks for the file's key
// frames anew when the model's store let them go.
#ifndef STUDIO_VIDEOSLICEITEM_H
#define STUDIO_VIDEOSLICEITEM_H

#include <QList>
#include <QMap>
#include <QMutex>
#include <QPointer>

#include "UnVideoSliceItem.h"

#include "TimelineModel.h"

class VideoSliceItem : public UnVideoSliceItem {
  Q_OBJECT

 public:
  static constexpr double kHeight = 51;
  static constexpr int kThumbWidth = 91;
  // Thumbnails per strip block, and the block width in pixels.
  static constexpr int kThumbsPerBlock = 350;
  static constexpr int kBlockWidth = kThumbWidth * kThumbsPerBlock;

  // model: where the item asks for its file's key frames and reads their
  // thumbnails (null: the strip stays black).
  VideoSliceItem(const SliceInfo* info, QObject* scene, TimelineModel* model = nullptr);
  ~VideoSliceItem() override;

  int GetSliceType() override { return SliceInfo::kVideo; }
  QRectF boundingRect() const override;
  QRectF GetSliceRect() override;
  void DrawItem(QPainter* painter) override;
  unsigned int GetMinSliceWidth() override { return 0; }
  // Mode 0 normal, 1 left handle dragged, 2 right handle dragged; rebuild
  // lays the thumbnail strip out again. False, changing nothing, for a width
  // not above 0 or a record without file or slice length.
  bool SetVideoSliceWidth(double width, bool rebuild, int mode) override;
  void SetSelected(bool selected, bool transitionSelected) override;

  QRectF GetTransitionRect() const;
  // Key times (ms in the source file) of the thumbnail places, left to right.
  QList<int32_t> ThumbnailKeys() const { return keys_; }
  // The bytes of the strip's blocks.
  qint64 StripBytes() const;
  bool IsOpeningOrEnding() const;
  bool IsTransitionSelected() const { return transitionSelected_; }

 signals:
  bool Sig_EnableSwitchEffect(int nTransType);

 protected:
  void timerEvent(QTimerEvent* event) override;
  void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
  void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
  void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;

 private:
  double LastSecondWidth() const;
  bool DrawSingleThumb(int32_t key);
  void DrawStrip(QPainter* painter, const QRectF& slice);
  void DrawTransition(QPainter* painter, const QRectF& t);

  QPointer<TimelineModel> model_;
  QMap<int32_t, QImage> thumbnails_;
  QList<int32_t> keys_;
  QMap<int32_t, QImage*> blocks_;
  int32_t blockCount_ = 1;
  mutable QMutex stripLock_;
  bool transitionHovered_ = false;
  bool transitionSelected_ = false;
  QImage noEffect_[3];
  QImage effect_[3];
  QImage transBg_[3];
  QImage narrowNormal_[3];
  QImage narrowSelect_[3];
  QImage boxHours_;
  QImage boxMinutes_;
  int32_t thumbTimerId_ = -1;
  bool keyFramesSeen_ = false;  // a key-frame picture of the file came since the last request
  int32_t widthMode_ = 0;
  double widthAtDragStart_ = 0;
};

#endif  // STUDIO_VIDEOSLICEITEM_H
