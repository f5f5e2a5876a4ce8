// The start page (page type 0): a background movie playing in an endless loop
// into its body area, with the button panel of the current edition (a child
// of the body) over it. Each button becomes a signal for the main window.
//
// The movie ("StartPageBkgMoive.mp4" in the program folder) plays while the
// page is shown, from its beginning at each show; it is reopened when it
// ends. The panel is placed 200 ms after each show, after each resize, at
// each end of the movie and whenever the main window asks (it moves).
//
// GUI thread only; the player's status changes arrive queued.
#ifndef STUDIO_MAINSTARTPAGE_H
#define STUDIO_MAINSTARTPAGE_H

#include <QString>

#include "OrlenkProxy.h"
#include "RollbackPageBase.h"

class QLabel;
class StartPageClient;
class StartPageViewMorePanel;

class MainStartPage : public RollbackPageBase {
  Q_OBJECT

 public:
  static constexpr int kPanelDelayMs = 200;
  static constexpr const char* kMovieFile = "StartPageBkgMoive.mp4";

  explicit MainStartPage(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~MainStartPage() override;

  int GetPageType() override { return kPageTypeStart; }

  // Starts the background movie from its beginning (false when it cannot be
  // opened) or stops and closes it.
  bool PlayBackgroundMovie(bool play);
  // Pauses a playing movie or resumes a paused one; anything else is left.
  bool PauseBackgroundMovie(bool pause);
  // Places the current edition's panel over the body area and shows or hides
  // it; false when the body or a panel is missing.
  bool ShowClientPanel(bool show);

  // What the tests look at.
  OrlenkProxy& BackgroundPlayer() { return player_; }
  QWidget* Body() const { return pBodyContainer; }
  StartPageClient* DomesticPanel() const { return client_; }
  StartPageViewMorePanel* ViewMorePanel() const { return viewMorePanel_; }

 signals:
  bool Sig_CreateNewMovie(int number, QString name);
  bool Sig_UploadMovie();

 public slots:
  bool On_PlayStatusChange();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  void SetupForm();
  void StyleBottomBar();
  void* BodyWindow();

  OrlenkProxy player_;
  StartPageClient* client_ = nullptr;
  StartPageViewMorePanel* viewMorePanel_ = nullptr;
  int showTimer_ = 0;

  QWidget* pBodyContainer = nullptr;
  QLabel* pLabelBottomBarTopBorder = nullptr;
  QWidget* pBottomContainer = nullptr;
  QLabel* pLabelPowerBy = nullptr;
};

#endif  // STUDIO_MAINSTARTPAGE_H
