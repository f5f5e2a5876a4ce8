// The common base of every slice item on the timeline (video, music and
// subtitle): the item's copy of its slice record, its width, and its
// selection and handle-drag state. The scene treats all items through the
// virtual operations declared here.
#ifndef STUDIO_SLICEITEMBASE_H
#define STUDIO_SLICEITEMBASE_H

#include <QGraphicsObject>
#include <QImage>
#include <QPointF>

#include "SliceInfo.h"

class SliceItemBase : public QGraphicsObject {
  Q_OBJECT

 public:
  explicit SliceItemBase(const SliceInfo* info);

  // 1 video, 2 music, 3 subtitle.
  virtual int GetSliceType() = 0;
  // The point (item coordinates) lies in the left (side 0) or right (side 1) resize handle.
  virtual bool IsInHandleArea(int side, QPointF point) = 0;
  // The slice proper, in item coordinates: what is hit-tested and marks drop places.
  virtual QRectF GetSliceRect() = 0;
  virtual void DrawItem(QPainter* painter) = 0;
  // The smallest width a trim may leave.
  virtual unsigned int GetMinSliceWidth() = 0;
  // The video item's width change; other items keep this one, which changes nothing.
  virtual bool SetVideoSliceWidth(double width, bool rebuild, int mode);
  // Replaces the record; false for a null one.
  virtual bool SetSliceInfo(const SliceInfo* info, bool repaint);
  virtual void SetSelected(bool selected, bool transitionSelected);

  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

  SliceInfo& GetSliceInfo() { return m_stSliceInfo; }
  bool IsSelected() const { return selected_; }
  double GetSliceWidth() const { return m_fSliceWidth; }
  // False when the width is unchanged or not above 0.
  bool SetSliceWidth(double width);

  bool IsLeftHandleDrag() const { return leftDrag_; }
  bool IsRightHandleDrag() const { return rightDrag_; }
  QPointF GetPressPoint() const { return pressPoint_; }

 protected:
  SliceInfo m_stSliceInfo;
  double m_fSliceWidth = 0;
  QImage handlePicture_;
  bool selected_ = false;
  bool hovered_ = false;
  bool leftDrag_ = false;
  bool rightDrag_ = false;
  QPointF pressPoint_;
};

#endif  // STUDIO_SLICEITEMBASE_H
