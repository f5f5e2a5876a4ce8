#include "SliceItemBase.h"

SliceItemBase::SliceItemBase(const SliceInfo* info) {
  if (info) m_stSliceInfo = *info;
  setAcceptDrops(true);
  setAcceptHoverEvents(true);
}

bool SliceItemBase::SetVideoSliceWidth(double, bool, int) { return true; }

bool SliceItemBase::SetSliceInfo(const SliceInfo* info, bool repaint) {
  if (!info) return false;
  m_stSliceInfo = *info;
  if (repaint) update();
  return true;
}

void SliceItemBase::SetSelected(bool selected, bool) {
  if (selected == selected_) return;
  selected_ = selected;
  update();
}

bool SliceItemBase::SetSliceWidth(double width) {
  if (width == m_fSliceWidth || !(width > 0)) return false;
  prepareGeometryChange();
  m_fSliceWidth = width;
  return true;
}

void SliceItemBase::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) { DrawItem(painter); }
