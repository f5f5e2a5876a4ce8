// The preview of the edit page. In edit mode the editing engine draws the
// whole edit into pKSTPlayWnd through EditOperator and the widget follows its
// play status and progress; in file mode the widget plays one library file
// through its own OrlenkProxy (a video into pMP4PlayWnd, music behind the
// music page) with a progress slider over the picture and a 1000 ms timer.
// It also hosts the subtitle input over a still of the shown frame.
//
// Everything runs on the GUI thread; status signals emitted on library
// threads arrive queued.
#ifndef STUDIO_PREVIEWWNDCONTAINER_H
#define STUDIO_PREVIEWWNDCONTAINER_H

#include <QString>
#include <QWidget>

#include <cstdint>

#include "OrlenkProxy.h"

class CCustomSlider;
class MusicPlayWnd;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class SubtitleInputWnd;
class TimelineModel;

class PreviewWndContainer : public QWidget {
  Q_OBJECT

 public:
  // Totals of this many seconds (1,100 hours) and more get no time text.
  static constexpr int kLongestTotal = 3960000;
  static constexpr int kProgressIntervalMs = 1000;

  explicit PreviewWndContainer(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  // Releases the file player and frees the frame buffer.
  ~PreviewWndContainer() override;

  // Kind 1 video, 2 music (3, a picture, is refused). A path starts file
  // mode; an empty path toggles play and pause of whatever plays.
  bool PlayResFile(QString path, int kind);
  // Back to edit mode.
  bool ShowEditPreview();
  bool ResetPreview();
  // Leaves file mode when the file playing is the one removed.
  bool ResFileRemoved(QString path);

  bool IsFileMode() const { return fileMode_; }
  OrlenkProxy* FilePlayer() { return &filePlayer_; }
  CCustomSlider* Slider() const { return slider_; }
  MusicPlayWnd* MusicPage() const { return musicPage_; }
  SubtitleInputWnd* SubtitleInput() const { return subtitleInput_; }
  // The timeline the preview plays and whose subtitles it edits: one of its
  // own over the process-wide engine adapter until the page hands it the
  // timeline's (not owned).
  TimelineModel* Model() const { return model_; }
  void SetTimelineModel(TimelineModel* model);
  int ProgressTimerId() const { return progressTimerId_; }

  // The form.
  QVBoxLayout* verticalLayout = nullptr;
  QWidget* pPreviewArea = nullptr;
  QStackedWidget* pPreviewStackedWnd = nullptr;
  QWidget* pKSTPlayWnd = nullptr;
  QWidget* pMP4PlayWnd = nullptr;
  QWidget* pOrlenkBar = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QLabel* pLabelBlank = nullptr;
  QPushButton* pBtnPreview = nullptr;
  QLabel* pLabelTimeProgress = nullptr;

 signals:
  bool Sig_AddSubtitleFinished(int subtitleIndex, QString text);
  bool Sig_ClickPlayOrPauseBtn();

 public slots:
  bool On_PlayStatusChange();
  bool On_SubtitleInputCompleted(QString text);
  bool On_PlayOrPause();
  bool On_UpdatePlayProgress(int, unsigned int, unsigned int current, unsigned int total);
  bool On_ResFileSliderValueChange(int value);
  bool On_ResFileSliderMousePress();
  bool On_ResFileSliderMoused(int);
  bool On_ResFileSliderMouseRelease();
  bool On_ResFileSliderGroovePress();
  bool On_SubtitlePropertyChanged(int index);
  bool On_ShowSubtitleEditWnd(int index);

 protected:
  void timerEvent(QTimerEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // An exposure of the engine's window (a dialog over it gone) while the
  // edit preview is paused draws the picture it stands on again.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The paused edit preview's picture, drawn again into its window.
  void RedrawPausedPicture();
  void SetupUi();
  bool Init();
  void ConnectModel();
  bool InitStyle();
  bool InitConnect();
  void SetPlayLook(bool playing);
  // The 16:9 picture box for the area.
  static QRect CalcDisplayRect(int mode, const QRect& area);
  bool AdjustPreviewArea(int mode);
  void UpdateSliderGeometry();
  void StartProgressTimer();
  void StopProgressTimer();
  // The file's place on the slider and in the time text.
  void ShowFileProgress();
  // The edit's total in the time text, after an edit.
  void ShowEditTotal();
  void SetSliderValueByProgram(int value);
  QWidget* PageOfController();
  static QString TimeText(int seconds);

  int32_t aspectMode_ = 3;
  OrlenkProxy filePlayer_;
  bool fileMode_ = false;
  TimelineModel* model_ = nullptr;
  int32_t progressTimerId_ = 0;
  bool sliderHeld_ = false;
  MusicPlayWnd* musicPage_ = nullptr;
  SubtitleInputWnd* subtitleInput_ = nullptr;
  CCustomSlider* slider_ = nullptr;
  uint8_t* frameBuffer_ = nullptr;
  uint32_t frameCapacity_ = 0;
  int32_t editedSubtitle_ = -1;
  int editCurrent_ = 0;  // the edit's play position in the time text, in seconds
  bool sliderSetByProgram_ = false;
};

#endif  // STUDIO_PREVIEWWNDCONTAINER_H
