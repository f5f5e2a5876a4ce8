// CHelpPlayAreaPage: the upper part of the help dialog: the tutorial's cover
// page and its player page in a stack. It reports the height it needs (376
// with the cover, 542 while playing) and turns the player's full-screen
// requests into a frameless full-screen window of the player page and a
// maximised dialog.
//
// GUI thread only.
#ifndef HELP_PLAY_AREA_PAGE_H
#define HELP_PLAY_AREA_PAGE_H

#include <QWidget>

class CHelpPlayPage;
class CHelpStopPage;
class QStackedWidget;

class CHelpPlayAreaPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCoverHeight = 376;
  static constexpr int kPlayingHeight = 542;
  static constexpr int kWindowedPlayerMinHeight = 454;

  explicit CHelpPlayAreaPage(QWidget* parent = nullptr);

  CHelpPlayPage* PlayPage() const { return playPage_; }
  CHelpStopPage* StopPage() const { return stopPage_; }
  QStackedWidget* Stack() const { return stack_; }

 signals:
  void signalShowMaximized(bool maximize);
  void signalChangePlayHeight(int height);

 public slots:
  void slotPlayHelpVideo();
  void slotPlayHelpVideoEnd();
  void slotPlayWndFullScreen(bool full);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QStackedWidget* stack_ = nullptr;
  CHelpPlayPage* playPage_ = nullptr;
  CHelpStopPage* stopPage_ = nullptr;
};

#endif  // HELP_PLAY_AREA_PAGE_H
