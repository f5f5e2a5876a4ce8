// The modal progress dialog: a text line, a percentage and a cancel button.
// Cancelling (the button or Escape) only emits Sig_Cancel: the owner decides
// and closes the dialog with done() when its work has stopped.
#ifndef FENNIX_PROGRESSWND_H
#define FENNIX_PROGRESSWND_H

#include "CShadowFrame.h"

class QLabel;
class QProgressBar;
class QPushButton;

class ProgressWnd : public Fennix::CShadowFrame {
  Q_OBJECT

 public:
  explicit ProgressWnd(QWidget* parent = nullptr);

  void SetText(const QString& text);
  // percent is clamped to 0..100.
  void SetProgress(int percent);

  QString Text() const;
  int Progress() const;
  QPushButton* cancelButton() const { return cancel_; }

 signals:
  void Sig_Cancel();

 public slots:
  // Escape and other rejections ask the owner to cancel instead of closing.
  void reject() override;

 private:
  QLabel* text_;
  QLabel* percent_;
  QProgressBar* bar_;
  QPushButton* cancel_;
};

#endif  // FENNIX_PROGRESSWND_H
