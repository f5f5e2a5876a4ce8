// The small movie player of the time-lapse edit page: a picture area, a
// play/pause button, a position slider and a time label. It plays the 1X
// preview movie of a time-lapse series, stepped slower or faster to imitate
// the chosen speed; its times and slider are scaled to that speed, so they
// show the movie as it will be at that speed.
#ifndef STUDIO_TIMELAPSE_MEDIAPREVIEWWIDGET_H
#define STUDIO_TIMELAPSE_MEDIAPREVIEWWIDGET_H

#include <QRect>
#include <QString>
#include <QWidget>

#include "OrlenkProxy.h"
#include "SeekSliderFollow.h"

class CCustomSlider;
class CSkinButton;
class QHBoxLayout;
class QVBoxLayout;
class TextLabel;

class MediaPreviewWidget : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSliderMax = SeekSliderFollow::kRange;
  static constexpr int kProgressMs = 500;

  explicit MediaPreviewWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~MediaPreviewWidget() override;

  bool Init();
  // Loads and starts a movie; an empty path plays nothing.
  bool SetPlayVedioName(QString moviePath);
  // Restarts from the first frame at speed (0.25, 0.5, 1, 2 or 4).
  bool PlayWithSpeed(float speed);
  // The movie's length at the current speed: ms / 1000 seconds, at least 1.
  bool SetTotalTime(int ms);
  bool StopPlay();
  // Played time scaled to the speed, in whole seconds.
  int GetCurPlayedTime();
  // The largest 16:9 picture plus the tool bar that fits area.
  bool CalcVideoRect(QRect area, QRect* out) const;
  // "hh:mm:ss" when the time has hours, else "mm:ss".
  static QString FormatTime(int seconds);

  QVBoxLayout* verticalLayout = nullptr;
  QWidget* pPlayMediaWnd = nullptr;
  QWidget* pPlayToolBar = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  CSkinButton* pBtnPlayPause = nullptr;
  CCustomSlider* pPlaySlider = nullptr;
  TextLabel* pLabelPlayTime = nullptr;

 public slots:
  bool OnPlaySliderValueChange(int value);
  bool OnPlaySliderMousePress();
  bool OnPlaySliderMouseRelease();
  bool On_PlaySliderGroovePress();
  bool OnPlayStatusChange();
  bool OnPlayOrPause();

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  bool InitStyle();
  bool InitConnections();
  void StartTimer();
  void StopTimer();
  void SetPlaySpeed();
  void ShowTime(int played);
  void* Window() const;

  QString moviePath_;
  OrlenkProxy player_;
  int timerId_ = 0;
  float speed_ = 1;
  int totalSeconds_ = 0;
  SeekSliderFollow seek_;
};

#endif  // STUDIO_TIMELAPSE_MEDIAPREVIEWWIDGET_H
