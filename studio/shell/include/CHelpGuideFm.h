// CHelpGuideFm: the modal help dialog: under a title strip, one scrolled
// column of the tutorial play area above the glossary. The column's height
// is the sum of the two; the dialog maximises itself while the tutorial runs
// full screen. Made per use by the main window, run with exec and deleted.
#ifndef HELP_GUIDE_FM_H
#define HELP_GUIDE_FM_H

#include "CPlayShadowFrame.h"

class CHelpNounAreaPage;
class CHelpPlayAreaPage;
class QLabel;
class QPushButton;
class QScrollArea;

class CHelpGuideFm : public Fennix::CPlayShadowFrame {
  Q_OBJECT

 public:
  explicit CHelpGuideFm(QWidget* parent = nullptr);

  CHelpPlayAreaPage* PlayArea() const { return playArea_; }
  CHelpNounAreaPage* NounArea() const { return nounArea_; }
  QWidget* Content() const { return content_; }
  QScrollArea* Scroller() const { return scroller_; }

 public slots:
  void slotCloseFm();
  void slotShowMaximized(bool maximize);
  void slotChangeNounHeight(int height);
  void slotChangePlayHeight(int height);

 private:
  QLabel* title_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  QScrollArea* scroller_ = nullptr;
  QWidget* content_ = nullptr;
  CHelpPlayAreaPage* playArea_ = nullptr;
  CHelpNounAreaPage* nounArea_ = nullptr;
};

#endif  // HELP_GUIDE_FM_H
