/*
 * Shows equally sized child widgets in a scrollable grid. children_ holds them in display order,
 * each with its key and a guarded pointer, since a child may be deleted elsewhere. Changes to
 * sizes, gaps, margins or the list end in Relayout, as does a resize, and it places the children
 * and sizes the board again.
 */
#include "CWidgetsExhibitStand.h"

#include <QResizeEvent>
#include <QScrollBar>

CWidgetsExhibitStand::CWidgetsExhibitStand(QWidget* parent) : QScrollArea(parent) {
  board_ = new QWidget;
  board_->setObjectName(QStringLiteral("pExhibitBoard"));
  setWidget(board_);
  // Relayout sets the board's size itself; a resizable board would be stretched by the scroll area
  // instead.
  setWidgetResizable(false);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Relayout();
}

CWidgetsExhibitStand::~CWidgetsExhibitStand() = default;

void CWidgetsExhibitStand::setitemSize(const QSize& size) {
  item_ = size;
  Relayout();
}

void CWidgetsExhibitStand::setSpacing(int spacing) { setSpacing(spacing, spacing); }

void CWidgetsExhibitStand::setSpacing(int horizontal, int vertical) {
  hGap_ = qMax(0, horizontal);
  vGap_ = qMax(0, vertical);
  Relayout();
}

void CWidgetsExhibitStand::setMinLRMargin(int margin) {
  lrMargin_ = qMax(0, margin);
  Relayout();
}

void CWidgetsExhibitStand::setMinTBMargin(int margin) {
  tbMargin_ = qMax(0, margin);
  Relayout();
}

void CWidgetsExhibitStand::SetBackgroundColor(const QColor& colour) {
  // The board covers the viewport, so both get the colour.
  for (QWidget* w : {static_cast<QWidget*>(viewport()), board_}) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
    w->setAutoFillBackground(true);
  }
}

// Bar 1 is the vertical one; other values mean the horizontal one, here and in GetScrollBar.
void CWidgetsExhibitStand::SetScrollBarPolicy(int bar, Qt::ScrollBarPolicy policy) {
  if (bar == 1) setVerticalScrollBarPolicy(policy);
  else setHorizontalScrollBarPolicy(policy);
}

QScrollBar* CWidgetsExhibitStand::GetScrollBar(int bar) const {
  return bar == 1 ? verticalScrollBar() : horizontalScrollBar();
}

void CWidgetsExhibitStand::addChlidWidget(QWidget* widget, const QString& key) {
  insertChlidWidget(widget, key, children_.size());
}

void CWidgetsExhibitStand::insertChlidWidget(QWidget* widget, const QString& key, int index) {
  if (!widget) return;
  widget->setParent(board_);
  // An index below 0 inserts at the front and one past the end appends. Keys are not checked for
  // duplicates: find and remove take the first match.
  children_.insert(qBound(0, index, children_.size()), qMakePair(key, QPointer<QWidget>(widget)));
  // Changing the parent hides a widget, so it has to be shown again.
  widget->show();
  Relayout();
}

QWidget* CWidgetsExhibitStand::findChlidWidget(const QString& key) const {
  for (const auto& c : children_)
    if (c.first == key && c.second) return c.second;
  return nullptr;
}

// Null for an index out of range, and also for a child deleted elsewhere whose entry the next
// Relayout has yet to drop.
QWidget* CWidgetsExhibitStand::chlidWidgetAt(int index) const {
  return index >= 0 && index < children_.size() ? children_[index].second.data() : nullptr;
}

bool CWidgetsExhibitStand::reMoveChlidWidget(const QString& key) {
  for (int i = 0; i < children_.size(); ++i) {
    if (children_[i].first != key) continue;
    QPointer<QWidget> w = children_.takeAt(i).second;
    if (w) {
      w->hide();
      // Deferred, so a child can ask for its own removal from one of its signals and still return
      // from the handler.
      w->deleteLater();
    }
    Relayout();
    return true;
  }
  return false;
}

void CWidgetsExhibitStand::deleteAll() {
  // The list is emptied before the deletes, so code run by a destructor finds no half-deleted
  // children. The guarded pointers in the copy turn null if one child's deletion takes another
  // with it.
  const auto all = children_;
  children_.clear();
  for (const auto& c : all) delete c.second.data();
  Relayout();
}

int CWidgetsExhibitStand::ColumnCount() const {
  const int room = viewport()->width() - 2 * lrMargin_;
  // The last column needs no gap after it, hence the added hGap_. A viewport of 500 with margins
  // of 10, items 100 wide and gaps of 10 gives (480 + 10) / 110 = 4 columns.
  return qMax(1, (room + hGap_) / qMax(1, item_.width() + hGap_));
}

void CWidgetsExhibitStand::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  Relayout();
}

// Deleted children must go first: the placing loop uses the pointers unchecked, and the row count
// comes from the list size.
void CWidgetsExhibitStand::Relayout() {
  // Children deleted by their owner drop out of the grid.
  for (int i = children_.size() - 1; i >= 0; --i)
    if (!children_[i].second) children_.removeAt(i);
  const int columns = ColumnCount();
  const int used = columns * item_.width() + (columns - 1) * hGap_;
  // Centres the columns but keeps the minimum margin: 4 columns of 100 with gaps of 10 use 430, so
  // a viewport of 500 leaves 35 on the left.
  const int left = qMax(lrMargin_, (viewport()->width() - used) / 2);
  for (int i = 0; i < children_.size(); ++i) {
    const int row = i / columns, column = i % columns;
    children_[i].second->setGeometry(left + column * (item_.width() + hGap_), tbMargin_ + row * (item_.height() + vGap_),
                                     item_.width(), item_.height());
  }
  // Rounds up: 9 children in 4 columns give 12 / 4 = 3 rows.
  const int rows = (children_.size() + columns - 1) / columns;
  const int height = 2 * tbMargin_ + rows * item_.height() + qMax(0, rows - 1) * vGap_;
  board_->resize(viewport()->width(), qMax(height, viewport()->height()));
}
