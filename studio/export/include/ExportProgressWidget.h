// The export dialog's progress page: names the activity, polls the engine's
// export progress once a second through the engine adapter it is given, shows it as a
// percentage and a bar, and says when the engine reports the movie complete
// (Sig_ProgressMax) or the export failed (Sig_ExportFailed with the engine's
// code; the poll ends then, what a poll means is ExportPoll's).
//
// The poll timer runs only while an export is watched: StartProgress replaces
// a timer that still runs, and Cancel and hiding the page (the dialog closing
// or turning to another page) stop it, so an idle engine is never polled.
//
// GUI thread only.
#ifndef STUDIO_EXPORTPROGRESSWIDGET_H
#define STUDIO_EXPORTPROGRESSWIDGET_H

#include <QPointer>
#include <QWidget>

#include <cstdint>

struct ExportPoll;
class CSkinButton;
class EditOperator;
class QLabel;
class QProgressBar;

class ExportProgressWidget : public QWidget {
  Q_OBJECT

 public:
  // Interval of the progress poll.
  static constexpr int kPollIntervalMs = 1000;

  // engine: the adapter whose export the page watches (may be null: no poll
  // reads anything then).
  explicit ExportProgressWidget(EditOperator* engine, QWidget* parent = nullptr);

  // Names the activity ("Transcoding..." or "Exporting the movie"), resets
  // the display to 0 and starts the poll. Returns true.
  bool StartProgress(bool transcode);
  // Ends the poll. Returns true.
  bool StopProgress();
  // Shows percent, taken into 0..100, in the label ("42%") and the bar;
  // false without them.
  bool SetProgress(int percent);
  // Shows what one poll answered: the percentage while running; at the end
  // the poll stops and Sig_ProgressMax or Sig_ExportFailed follows.
  void ShowPoll(const ExportPoll& poll);

  // The poll timer's id: -1 before the first start, 0 after a stop.
  int PollTimerId() const { return timerId_; }

 signals:
  void Sig_CancelExport();
  void Sig_ProgressMax();
  // The export failed: code is the engine's (a KST_ERR_ code), the poll has
  // stopped. ExportPoll::FailureText gives the user's text.
  void Sig_ExportFailed(quint32 code);

 protected:
  void timerEvent(QTimerEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void OnCancel();

  QPointer<EditOperator> engine_;
  int timerId_ = -1;
  QLabel* pTipTextLabel = nullptr;
  CSkinButton* pCancelBtn = nullptr;
  QLabel* pProgressTextLabel = nullptr;
  QProgressBar* pProgressBar = nullptr;
};

#endif  // STUDIO_EXPORTPROGRESSWIDGET_H
