// A scrolling grid of equally sized cells. Child widgets are kept in display
// order, each under a key (keys may be empty; a lookup finds the first child
// of a key). Rows fill from the left; the number of columns follows the width.
#ifndef FENNIX_CWIDGETSEXHIBITSTAND_H
#define FENNIX_CWIDGETSEXHIBITSTAND_H

#include <QList>
#include <QPair>
#include <QPointer>
#include <QScrollArea>
#include <QSize>

class QScrollBar;

class CWidgetsExhibitStand : public QScrollArea {
  Q_OBJECT

 public:
  explicit CWidgetsExhibitStand(QWidget* parent = nullptr);
  ~CWidgetsExhibitStand() override;

  void setitemSize(const QSize& size);
  // One gap for both directions, or the horizontal and the vertical gap.
  void setSpacing(int spacing);
  void setSpacing(int horizontal, int vertical);
  // Least margin left and right, and top and bottom, of the grid.
  void setMinLRMargin(int margin);
  void setMinTBMargin(int margin);
  void SetBackgroundColor(const QColor& colour);
  // bar 1 is the vertical scroll bar, any other the horizontal one.
  void SetScrollBarPolicy(int bar, Qt::ScrollBarPolicy policy);
  QScrollBar* GetScrollBar(int bar) const;

  // Appends the widget (the grid takes it over). Null is ignored.
  void addChlidWidget(QWidget* widget, const QString& key = QString());
  // Inserts at index (clamped to 0..count).
  void insertChlidWidget(QWidget* widget, const QString& key, int index);
  QWidget* findChlidWidget(const QString& key) const;
  // Takes the first child of the key out of the grid and deletes it later.
  // False when the key is unknown.
  bool reMoveChlidWidget(const QString& key);
  // Deletes every child.
  void deleteAll();
  int chlidWidgetsCount() const { return children_.size(); }
  // The child at index in display order, or null.
  QWidget* chlidWidgetAt(int index) const;

  // Columns of the current layout.
  int ColumnCount() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Relayout();

  QWidget* board_;
  QList<QPair<QString, QPointer<QWidget>>> children_;
  QSize item_{100, 100};
  int hGap_ = 0, vGap_ = 0, lrMargin_ = 0, tbMargin_ = 0;
};

#endif  // FENNIX_CWIDGETSEXHIBITSTAND_H
