// Plays the 1X preview movie of a time-lapse series and lets the user choose
// the final movie's speed in five steps; OK has the movie maker make it.
#ifndef STUDIO_IMPORT_TIMELAPSESPEEDDIALOG_H
#define STUDIO_IMPORT_TIMELAPSESPEEDDIALOG_H

#include <QPointer>
#include <QString>
#include <QVector>

#include "OrlenkProxy.h"
#include "PlayShadowFrameDlg.h"
#include "SeekSliderFollow.h"
#include "TimelapseMovieMaker.h"
#include "TimelapseSpeed.h"

class CCustomSlider;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

class TimelapseSpeedDialog : public PlayShadowFrameDlg {
  Q_OBJECT

 public:
  explicit TimelapseSpeedDialog(QWidget* parent = nullptr);
  ~TimelapseSpeedDialog() override;

  // The maker of the final movie; without one OK makes nothing.
  void SetMovieMaker(TimelapseMovieMaker* maker) { maker_ = maker; }
  bool SetTimelapseFile(QVector<QString> pictures, QString videoPath);
  bool SetPlayVedioName(QString video);
  // Played time of the final movie, in whole seconds.
  int GetCurPlayedTime();
  const TimelapseSpeed& speed() const { return speed_; }

 signals:
  bool SigEditTimelapseFinish(QString path);

 public slots:
  bool On_Cancel();
  bool On_EditTimelapseFile();
  bool OnPlaySliderValueChange(int value);
  bool OnPlaySliderMousePress();
  bool OnPlaySliderMouseRelease();
  bool On_PlaySliderGroovePress();
  bool OnPlayStatusChange();
  bool OnPlayOrPause();
  bool OnClickedBtnMinus();
  bool OnClickedBtnAdd();

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  bool Init();
  void InitStyle();
  bool InitConnections();
  void InitTexts();
  void StartTimer();
  void ApplySpeed();
  void ShowTime(int current);
  bool StepSpeed(bool up);

  QVBoxLayout* verticalLayout = nullptr;
  QWidget* pTitleContainer = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QLabel* pLabelTitle = nullptr;
  QPushButton* pBtnClose = nullptr;
  QWidget* pPreviewWnd = nullptr;
  QWidget* pControlContainer = nullptr;
  QHBoxLayout* horizontalLayout_2 = nullptr;
  QPushButton* pBtnPlayPause = nullptr;
  CCustomSlider* pPlaySlider = nullptr;
  QLabel* pLabelPlayTime = nullptr;
  QWidget* pBottomContainer = nullptr;
  QHBoxLayout* horizontalLayout_3 = nullptr;
  QLabel* pLabelPlaySpeed = nullptr;
  QPushButton* pBtnMinus = nullptr;
  QLabel* pLabelSpeed = nullptr;
  QPushButton* pBtnAdd = nullptr;
  QPushButton* pBtnOk = nullptr;
  QPushButton* pBtnCancel = nullptr;

  QVector<QString> pictures_;
  TimelapseSpeed speed_;
  OrlenkProxy player_;
  int timerId_ = 0;
  int totalSeconds_ = 1;
  SeekSliderFollow seek_;
  QPointer<TimelapseMovieMaker> maker_;
};

#endif
