// A frameless dialog with a drop shadow drawn around its face. The shadow
// takes a margin of kShadowWidth pixels on every side, inside the widget.
#ifndef FENNIX_SHADOWFRAMEDLG_H
#define FENNIX_SHADOWFRAMEDLG_H

#include <QColor>
#include <QDialog>
#include <QPoint>

class ShadowFrameDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kShadowWidth = 6;

  // allowPressMove: whether a left-button press on the face (outside any child
  // that takes the press) drags the dialog; setAllowPressMoveDlg changes it.
  explicit ShadowFrameDlg(QWidget* parent = nullptr, bool allowPressMove = true);

  void setAllowPressMoveDlg(bool allow);
  bool allowPressMoveDlg() const { return allowMove_; }

  // Where the centre of window is on the screen. On X11 the server says so:
  // a window manager that frames a frameless window may leave Qt's record
  // of its position at the origin of the frame it was put in at first, and
  // a dialog centred over that record would open beside its owner.
  static QPoint ScreenCentreOf(QWidget* window);

 protected:
  // Centres the dialog over its parent's window the first time it is shown.
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

  // The colour of the face inside the shadow.
  void SetFaceColor(const QColor& colour);

 private:
  bool allowMove_;
  bool dragging_ = false;
  bool placed_ = false;
  QPoint dragOffset_;
  QColor face_{255, 255, 255};
};

#endif  // FENNIX_SHADOWFRAMEDLG_H
