// CSharePlayPage: a cover picture with a round play button over its middle.
// The picture is fitted into the widget keeping its aspect, on black bands.
// The button (54 x 54) shows while the mouse is over the widget, or always
// once pinned. Clicking it, or releasing the left button over the picture,
// asks for play (signalClickPlayBtn) while the widget is not playing.
//
// GUI thread only.
#ifndef SHARE_PLAY_PAGE_H
#define SHARE_PLAY_PAGE_H

#include <QImage>
#include <QWidget>

class QPushButton;

class CSharePlayPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPlayButtonSize = 54;

  explicit CSharePlayPage(QWidget* parent = nullptr);

  void SetPlayButtonPinned(bool pinned);
  // Takes the picture as cover and repaints.
  void SetCoverImage(const QImage& image);
  const QImage& CoverImage() const { return cover_; }
  // While playing, neither the button nor the picture asks for play.
  void SetPlaying(bool playing) { playing_ = playing; }

 signals:
  void signalClickPlayBtn();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void OnPlayButton();

  QPushButton* playButton_ = nullptr;
  QImage cover_;
  bool pinned_ = false;
  bool playing_ = false;
};

#endif  // SHARE_PLAY_PAGE_H
