// A small modal player dialog with two modes. Cover mode shows the edited
// movie through the engine's preview, paused on the first frame, with play,
// pause and seek, and sets the frame on screen as the movie's cover (exec()
// gives 1 then). File mode plays one video file through the file player and
// sets nothing (exec() gives 0). The dialog leaves the engine's preview
// stopped and detached from any window, on opening and on closing. GUI thread.
#ifndef STUDIO_PREVIEWCOVERWND_H
#define STUDIO_PREVIEWCOVERWND_H

#include <QPointer>
#include <QString>

#include "CPlayShadowFrame.h"

class CCustomSlider;
class ClipPlayer;
class EditOperator;
class QLabel;
class QPushButton;

class PreviewCoverWnd : public Fennix::CPlayShadowFrame {
  Q_OBJECT

 public:
  static constexpr int kPollMs = 1000;
  static constexpr int kSliderMax = 65535;

  // engine: the adapter whose preview cover mode shows and whose cover it
  // sets (may be null: cover mode does not start then).
  explicit PreviewCoverWnd(EditOperator* engine, QWidget* parent = nullptr);
  ~PreviewCoverWnd() override;

  // File mode when playFile is true and filePath is not empty, else cover
  // mode; starts the preview. False when it could not start.
  bool InitPreview(bool playFile, QString filePath, QString title);

  // "hh:mm:ss/hh:mm:ss" of a played time and a total, in seconds.
  static QString TimeText(unsigned int played, unsigned int total);
  // A title of more than 40 characters as its first 20, "..." and its last 20.
  static QString ShortTitle(const QString& title);

  bool IsFileMode() const { return fileMode_; }
  ClipPlayer* Player() const { return player_; }

 public slots:
  bool On_Exit();
  bool On_PlayOrPause();
  bool On_SetCover();
  bool On_PlayStatusChange();
  bool On_UpdatePlayProgress(int sliceIndex, unsigned int timeInSlice, unsigned int globalSeconds,
                             unsigned int totalSeconds);
  bool On_PlayEnd();
  bool On_PlaySliderValueChange(int value);
  bool On_PlaySliderMousePress();
  bool On_PlaySliderMouseRelease();
  bool On_PlaySliderGroovePress();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildForm();
  void ApplyStyles();
  void SetTexts();
  void ShowPlaying(bool playing);
  void UpdateFilePlayProgress(unsigned int playedSeconds);
  void* PreviewWindow() const;
  // Moves the dialog over the middle of its parent's window.
  void CentreOverParent();
  // Draws the paused picture again into the preview's exposed window.
  void RedrawCover();
  // Seeks the preview to the slider's value (0..kSliderMax).
  bool SeekTo(int value);

  QPointer<EditOperator> engine_;
  ClipPlayer* player_ = nullptr;
  bool fileMode_ = false;
  int pollTimer_ = 0;
  bool coverSet_ = false;
  bool sliderHeld_ = false;
  uint32_t movieMs_ = 0;  // the movie's length, read when the preview starts

  QWidget* pTitlebar = nullptr;
  QLabel* pLabelTitle = nullptr;
  QPushButton* pBtnExit = nullptr;
  QWidget* pPreviewContainer = nullptr;
  QWidget* pPreviewWnd = nullptr;
  QWidget* pOrlenkBar = nullptr;
  QPushButton* pBtnPlayPause = nullptr;
  CCustomSlider* pPlaySlider = nullptr;
  QLabel* pLabelPlayTime = nullptr;
  QWidget* pStatusBar = nullptr;
  QLabel* pLabelTryPressSpace = nullptr;
  QWidget* pToolBar = nullptr;
  QPushButton* pBtnSetCover = nullptr;
  QPushButton* pBtnCancel = nullptr;
};

#endif  // STUDIO_PREVIEWCOVERWND_H
