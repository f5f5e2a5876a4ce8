#include "CItemListWidget.h"

#include <QCoreApplication>
#include <QPainter>
#include <QStyleOption>

CItemListWidget::CItemListWidget(QWidget* parent) : QWidget(parent) {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("CItemListWidget"));
  resize(386, 276);
  setWindowTitle(QCoreApplication::translate("CItemListWidget", "Form"));
}

CItemListWidget::~CItemListWidget() {
  itemsByKey_.clear();
  for (QWidget* item : items_) delete item;
  items_.clear();
}

void CItemListWidget::SetItemSize(int width, int height) {
  cell_ = QSize(width, height);
  Relayout();
}

void CItemListWidget::SetSpacing(int horizontal, int vertical) {
  hGap_ = horizontal;
  vGap_ = vertical;
}

void CItemListWidget::SetMinLRMargin(int margin) { minLrMargin_ = margin; }
void CItemListWidget::SetMinTBMargin(int margin) { minTbMargin_ = margin; }

int CItemListWidget::ColumnCount(int width) const {
  const int a = width - 2 * lrMargin_;
  int c = a / kTileWidth;
  if (c * kTileWidth + (c - 1) * hGap_ > a) c -= 1;
  // A row always holds one tile, however narrow the screen.
  return c < 1 ? 1 : c;
}

bool CItemListWidget::AddItem(QWidget* item) {
  if (!item) return false;
  item->resize(cell_);
  item->setParent(this);
  items_.append(item);
  PlaceItem(item);
  return true;
}

QWidget*& CItemListWidget::AddItem(QWidget* item, const QString& key) {
  AddItem(item);
  QWidget*& entry = itemsByKey_[key];
  entry = item;
  return entry;
}

void CItemListWidget::Relayout() {
  freeCells_.clear();
  if (CalcMargins()) BuildCells(rect());
}

bool CItemListWidget::CalcMargins() {
  const int w = width();
  const int n = (w - 2 * minLrMargin_ - cell_.width()) / (cell_.width() + hGap_);
  const int leftover = w - cell_.width() - n * (cell_.width() + hGap_);
  lrMargin_ = leftover / 2 - 2;
  tbMargin_ = minTbMargin_;
  return lrMargin_ >= 0;
}

void CItemListWidget::BuildCells(const QRect& r) {
  const QRect inner = r.adjusted(lrMargin_, tbMargin_, -lrMargin_, -tbMargin_);
  int availW = inner.width();
  int availH = inner.height();
  QPoint p = inner.topLeft();
  while (availH > 0) {
    if (freeCells_.isEmpty()) {
      freeCells_.append(QRect(inner.topLeft(), cell_));
      availW -= cell_.width();
      p = QPoint(inner.left() + cell_.width(), inner.top());
      continue;
    }
    availW -= hGap_ + cell_.width();
    if (availW > 0) {
      freeCells_.append(QRect(QPoint(p.x() + hGap_, p.y()), cell_));
      p.rx() += hGap_ + cell_.width();
      continue;
    }
    availH -= vGap_ + cell_.height();
    if (availH < cell_.height()) {
      nextRow_ = QPoint(inner.left(), p.y());
      return;
    }
    const int top = p.y() + cell_.height() + vGap_;
    freeCells_.append(QRect(QPoint(inner.left(), top), cell_));
    availW = inner.width() - cell_.width();
    p = QPoint(inner.left() + cell_.width(), top);
  }
}

void CItemListWidget::PlaceItem(QWidget* item) {
  if (freeCells_.isEmpty()) AddRow();
  if (freeCells_.isEmpty()) return;
  item->setGeometry(freeCells_.first());
  item->show();
  freeCells_.removeFirst();
}

void CItemListWidget::AddRow() {
  setMinimumSize(width(), height() + vGap_ + cell_.height());
  const QRect band(0, nextRow_.y() + vGap_ + cell_.height(), width(), cell_.height());
  AddRowCells(band);
}

void CItemListWidget::AddRowCells(const QRect& band) {
  const QRect inner = band.adjusted(lrMargin_, 0, -lrMargin_, 0);
  freeCells_.append(QRect(inner.topLeft(), cell_));
  int availW = inner.width() - cell_.width();
  int x = inner.left() + cell_.width();
  for (;;) {
    availW -= hGap_ + cell_.width();
    if (availW <= 0) break;
    freeCells_.append(QRect(QPoint(x + hGap_, inner.top()), cell_));
    x += hGap_ + cell_.width();
  }
  // The next growth row lies below this one, however narrow the row was.
  nextRow_ = QPoint(inner.left(), band.top());
}

void CItemListWidget::paintEvent(QPaintEvent*) {
  QStyleOption option;
  option.initFrom(this);
  QPainter painter(this);
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
