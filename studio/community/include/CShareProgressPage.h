// The second and third pages of the publish dialog: the running upload with
// its percentage, bar and cancel button (a failure page with a retry button
// when the upload fails), and the page telling that the movie is published.
// Both only show what the dialog tells them and pass their clicks on.
#ifndef STUDIO_COMMUNITY_CSHAREPROGRESSPAGE_H
#define STUDIO_COMMUNITY_CSHAREPROGRESSPAGE_H

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

class CShareProgressPage : public QWidget {
  Q_OBJECT

 public:
  explicit CShareProgressPage(QWidget* parent = nullptr);

  void SetProgress(int percent);
  // 0: the normal state; any other code: the failure state (one text for
  // every code; the bar keeps its value).
  void ShowError(int code);

 signals:
  void signalCancelShare();
  void signalReShare();

 private:
  QLabel* showText_;
  QPushButton* cancel_;
  QLabel* progress_;
  QProgressBar* bar_;
  QPushButton* reShare_;
};

class CShareSuccessPage : public QWidget {
  Q_OBJECT

 public:
  explicit CShareSuccessPage(QWidget* parent = nullptr);

 signals:
  void signalClickToShowZemble();
};

#endif  // STUDIO_COMMUNITY_CSHAREPROGRESSPAGE_H
