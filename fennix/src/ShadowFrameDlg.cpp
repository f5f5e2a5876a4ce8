/*
 * A frameless dialog that paints its own shadow and face. On its first show it centres itself over
 * the parent's window, asking the X server for that window's place where it can. If allowed, a
 * press with the left button starts a drag that moves the dialog until the release.
 */
#include "ShadowFrameDlg.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QShowEvent>
#include <cstdlib>

ShadowFrameDlg::ShadowFrameDlg(QWidget* parent, bool allowPressMove) : QDialog(parent), allowMove_(allowPressMove) {
  setWindowFlags(windowFlags() | Qt::Dialog | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  // Keeps layouts inside the face, clear of the shadow.
  setContentsMargins(kShadowWidth, kShadowWidth, kShadowWidth, kShadowWidth);
}

void ShadowFrameDlg::setAllowPressMoveDlg(bool allow) {
  allowMove_ = allow;
  // Ends a drag in progress, since mouseMoveEvent checks dragging_ and not allowMove_.
  if (!allow) dragging_ = false;
}

void ShadowFrameDlg::SetFaceColor(const QColor& colour) {
  face_ = colour;
  update();
}

void ShadowFrameDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Placed once: later shows keep the position the user chose, and spontaneous ones come from the
  // window system, as when a window is restored.
  if (placed_ || event->spontaneous()) return;
  placed_ = true;
  // For a dialog of 400 by 300, rect().center() is (199, 149), so an owner centred at (960, 540)
  // puts the top left corner at (761, 391).
  if (QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr) move(ScreenCentreOf(owner) - rect().center());
}

QPoint ShadowFrameDlg::ScreenCentreOf(QWidget* window) {
  const QPoint recorded = window->mapToGlobal(window->rect().center());
  // internalWinId answers 0 when there is no native window, where winId would create one.
  const auto id = static_cast<xcb_window_t>(window->internalWinId());
  if (id == 0 || QGuiApplication::platformName() != QLatin1String("xcb")) return recorded;
  QPoint centre = recorded;
  // A connection of its own: Qt's is not public. It names the display Qt
  // opened unless the program was started with another one on its command
  // line, which the studio is not.
  int screen = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen);
  if (!xcb_connection_has_error(c)) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // xcb_connect stores the number of the default screen; the roots have no index access, so the
    // iterator is stepped up to it.
    for (int i = 0; i < screen && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem > 0) {
      const QPoint local = window->rect().center();
      xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
          c, xcb_translate_coordinates(c, id, it.data->root, static_cast<int16_t>(local.x()),
                                       static_cast<int16_t>(local.y())),
          nullptr);
      if (at) centre = QPoint(at->dst_x, at->dst_y);
      // The reply is allocated by xcb and owned by the caller; free accepts null.
      free(at);
    }
  }
  // Needed after a failed connect too: xcb_connect returns an object even then.
  xcb_disconnect(c);
  return centre;
}

void ShadowFrameDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The shadow: rings of falling opacity around the face.
  for (int i = 0; i < kShadowWidth; ++i) {
    // The opacity is 10 at the outermost ring and rises inwards, staying below 60.
    QColor c(0, 0, 0, 10 + 50 * i / kShadowWidth);
    p.setPen(c);
    p.setBrush(Qt::NoBrush);
    // The half pixel puts the one-pixel pen on pixel centres; otherwise antialiasing would smear
    // each ring over two pixels.
    p.drawRoundedRect(QRectF(rect()).adjusted(i + 0.5, i + 0.5, -i - 0.5, -i - 0.5), kShadowWidth - i,
                      kShadowWidth - i);
  }
  p.fillRect(rect().adjusted(kShadowWidth, kShadowWidth, -kShadowWidth, -kShadowWidth), face_);
}

void ShadowFrameDlg::mousePressEvent(QMouseEvent* event) {
  if (allowMove_ && event->button() == Qt::LeftButton) {
    dragging_ = true;
    // Grabbed at (310, 220) with the corner at (300, 200), the offset is (10, 20); a move to (350,
    // 260) puts the corner at (340, 240).
    dragOffset_ = event->globalPos() - frameGeometry().topLeft();
  }
  QDialog::mousePressEvent(event);
}

void ShadowFrameDlg::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_ && (event->buttons() & Qt::LeftButton)) move(event->globalPos() - dragOffset_);
  QDialog::mouseMoveEvent(event);
}

void ShadowFrameDlg::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
  QDialog::mouseReleaseEvent(event);
}
