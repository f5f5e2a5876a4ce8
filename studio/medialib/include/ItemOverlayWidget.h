// The transparent layer over a media library tile while the mouse is over it:
// an add button (put the file on the timeline) and a delete button (remove it
// from the library) at the thumbnail's bottom corners; a press and release is
// a click on the tile, a press and move starts its drag.
#ifndef STUDIO_ITEMOVERLAYWIDGET_H
#define STUDIO_ITEMOVERLAYWIDGET_H

#include <QWidget>

class QGridLayout;
class QPushButton;
class QSpacerItem;
class MediaResItem;

class ItemOverlayWidget : public QWidget {
  Q_OBJECT

 public:
  explicit ItemOverlayWidget(MediaResItem* item, QWidget* parent = nullptr);

  QGridLayout* gridLayout;
  QSpacerItem* verticalSpacer;
  QPushButton* pBtnAdd;
  QSpacerItem* horizontalSpacer;
  QPushButton* pBtnDel;

 signals:
  bool signalAddBtnClick();
  bool signalDelBtnClick();
  bool signalSelectItem();
  bool signalMousePressMove();

 protected:
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void SetupUi();

  MediaResItem* item_;
  bool pressed_ = false;
};

#endif  // STUDIO_ITEMOVERLAYWIDGET_H
