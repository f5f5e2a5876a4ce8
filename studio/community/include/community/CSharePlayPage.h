// CSharePlayPage: the preview area of one movie. It paints a cover picture
// fitted with black bands, carries a play / stop button in its centre and
// holds the child widget a player draws into. It plays nothing itself: it
// reports clicks and hovering by signals and its owner tells it the playing
// state.
//
// It lives in the community namespace: the shell has a smaller preview of the
// same name for its help page, and the two must not share symbols.
#ifndef STUDIO_COMMUNITY_CSHAREPLAYPAGE_H
#define STUDIO_COMMUNITY_CSHAREPLAYPAGE_H

#include <QImage>
#include <QRect>
#include <QWidget>

class QPushButton;

namespace community {

class CSharePlayPage : public QWidget {
  Q_OBJECT

 public:
  explicit CSharePlayPage(QWidget* parent = nullptr);

  void SetCoverImage(const QImage& picture);
  void SetPausePicture(const QImage& picture);
  void SetButtonAlwaysShown(bool shown);
  void ShowPlayButton(bool show);
  void SetPlayState(bool playing);
  bool IsPlaying() const { return playing_; }

  // The native surface a player draws into.
  QWidget* VideoSurface() const { return playWnd_; }
  QPushButton* PlayButton() const { return button_; }

  // Where a picture of pictureSize goes in a widget of widgetSize, and the
  // two uncovered strips (empty when the aspects agree within 0.01 or the
  // picture has no size).
  static void PictureRects(const QSize& pictureSize, const QSize& widgetSize, QRect* picture, QRect* band1,
                           QRect* band2);

 signals:
  void signalClickPlayBtn();
  void signalClickStopBtn();
  // true: pause, false: resume.
  void signalMediaPause(bool pause);

 public slots:
  void slotClickedBtn();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void CreateButton();

  QWidget* playWnd_ = nullptr;
  QImage cover_;
  QImage pause_;
  bool buttonAlwaysShown_ = false;
  bool playing_ = false;
  bool mouseOutside_ = true;
  QPushButton* button_ = nullptr;
};

}  // namespace community

#endif  // STUDIO_COMMUNITY_CSHAREPLAYPAGE_H
