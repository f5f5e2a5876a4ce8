// CGuideFm: the translucent layer laid over the main window at the first
// start of the domestic edition, with one picture button (top right) that
// invites the user to the video tutorial. Pressing it records that the guide
// was seen (CAppData's export guide status 1), closes the layer and emits
// signalShowHelpGuide. Leaving the program without pressing it keeps the
// status, so the layer shows again at the next start.
#ifndef GUIDE_FM_H
#define GUIDE_FM_H

#include "TransparencyWidget.h"

class QPushButton;

class CGuideFm : public TransparencyWidget {
  Q_OBJECT

 public:
  explicit CGuideFm(QWidget* parent = nullptr);
  ~CGuideFm() override;

  // True when the main window shows the layer at start: the domestic edition
  // and a guide status of 0 or less.
  static bool IsWantedAtStart();

  // Places the layer over the whole of its parent (at the parent's top left
  // corner, with the parent's current size); nothing without a parent. Done
  // again at each resize of the parent.
  void FitToParent();

 signals:
  void signalShowHelpGuide();

 public slots:
  void slotClickShowGuideBtn();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPushButton* guideButton_ = nullptr;
};

#endif  // GUIDE_FM_H
