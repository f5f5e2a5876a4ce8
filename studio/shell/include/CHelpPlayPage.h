// CHelpPlayPage: the help tutorial's player: the video surface and a strip
// with play/pause, a progress slider (0..65535 over the whole file), the
// time text and a full-screen button. It owns its playback controller, which
// opens the tutorial file at construction and closes it at destruction.
//
// The controller (the program's OrlenkProxy) comes from the factory the
// program sets; without one the page has no player: nothing plays, the
// status is 0 and both times read 0.
//
// The slider and the time follow the player once a second; while the user
// holds the handle the timer leaves it alone, and the user's moves seek.
//
// GUI thread only.
#ifndef HELP_PLAY_PAGE_H
#define HELP_PLAY_PAGE_H

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class CCustomSlider;
class OrlenkBase;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

class CHelpPlayPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kProgressIntervalMs = 1000;
  static constexpr int kSliderMax = 65535;

  using PlayerFactory = std::function<std::unique_ptr<OrlenkBase>()>;
  // Replaces the factory of the pages made afterwards (empty: no player).
  static void SetPlayerFactory(PlayerFactory factory);

  explicit CHelpPlayPage(QWidget* parent = nullptr);
  ~CHelpPlayPage() override;

  // Starts the progress timer and plays into the video surface.
  void StartPlay();
  void SetFullScreenLayout(bool full);
  bool IsFullScreen() const { return fullScreen_; }
  OrlenkBase* Player() const { return player_.get(); }
  int ProgressTimerId() const { return timerId_; }

  // The slider position of played seconds in a file of total seconds.
  static int SliderValue(int played, int total);
  // "mm:ss/mm:ss"; both as "h:mm:ss" once either reaches an hour.
  static QString TimeText(int played, int total);

 signals:
  void signalPlayEnd();
  void signalFullScreen(bool full);

 public slots:
  void slotPlayStatusChange();
  void slotClickPlayBtn();
  void slotClickFullScreen();
  bool slotPlaySliderValueChange(int value);
  bool slotPlaySliderMousePress();
  bool slotPlaySliderMouseRelease();
  bool slotPlaySliderGroovePress();

 protected:
  void timerEvent(QTimerEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void* SurfaceWindow();
  int PlayStatus() const;
  void PlayIntoSurface();

  std::unique_ptr<OrlenkBase> player_;
  QVBoxLayout* layout_ = nullptr;
  QLabel* surface_ = nullptr;
  QWidget* strip_ = nullptr;
  QPushButton* playButton_ = nullptr;
  CCustomSlider* slider_ = nullptr;
  QLabel* timeText_ = nullptr;
  QPushButton* fullScreenButton_ = nullptr;
  int timerId_ = 0;
  bool handlePressed_ = false;
  bool movedByTimer_ = false;
  bool fullScreen_ = false;
};

#endif  // HELP_PLAY_PAGE_H
