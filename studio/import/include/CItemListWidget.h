// The tile grid of one burst row: equally sized items in fixed cells, rows
// centred horizontally, in add order. Free cells are computed ahead; an item
// takes the first free cell, and the grid grows by one row when none is left.
// The grid owns its items and can record each under a key.
#ifndef STUDIO_IMPORT_CITEMLISTWIDGET_H
#define STUDIO_IMPORT_CITEMLISTWIDGET_H

#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>
#include <QWidget>

class CItemListWidget : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTileWidth = 230;

  explicit CItemListWidget(QWidget* parent = nullptr);
  ~CItemListWidget() override;

  // Stores the cell size and rebuilds the free cells.
  void SetItemSize(int width, int height);
  // The following take effect at the next rebuild or growth row.
  void SetSpacing(int horizontal, int vertical);
  void SetMinLRMargin(int margin);
  void SetMinTBMargin(int margin);
  // How many 230-pixel tiles fit in a row of the given width; at least one.
  int ColumnCount(int width) const;
  bool AddItem(QWidget* item);
  QWidget*& AddItem(QWidget* item, const QString& key);
  QWidget* FindItem(const QString& key) const { return itemsByKey_.value(key, nullptr); }
  const QVector<QWidget*>& Items() const { return items_; }
  const QVector<QRect>& FreeCells() const { return freeCells_; }
  int LeftRightMargin() const { return lrMargin_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Relayout();
  bool CalcMargins();
  void BuildCells(const QRect& r);
  void PlaceItem(QWidget* item);
  void AddRow();
  void AddRowCells(const QRect& band);

  QVector<QRect> freeCells_;
  QVector<QWidget*> items_;
  int hGap_ = 10;
  int vGap_ = 10;
  int minLrMargin_ = 10;
  int minTbMargin_ = 10;
  int lrMargin_ = 10;
  int tbMargin_ = 10;
  QSize cell_{50, 50};
  QPoint nextRow_{0, 0};
  QMap<QString, QWidget*> itemsByKey_;
};

#endif  // STUDIO_IMPORT_CITEMLISTWIDGET_H
