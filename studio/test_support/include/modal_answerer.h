// Answers the modal dialogs a studio flow opens while a test drives it: hints
// and failure lists are noted and closed; the progress window is cancelled
// when the test asks. Checks for a modal dialog on a GUI-thread timer, since a
// modal dialog runs its own event loop until it is answered.
#pragma once

#include <QApplication>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include "CHintMsgDlg.h"
#include "CImportMediaListErrorFm.h"
#include "ProgressWnd.h"

namespace studio_test {

class ModalAnswerer {
 public:
  explicit ModalAnswerer(int intervalMs) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
    timer_.start(intervalMs);
  }

  void Answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* hint = qobject_cast<Fennix::CHintMsgDlg*>(modal)) {
      hints.append(hint->hintText());
      hint->done(0);
    } else if (auto* failure = qobject_cast<CImportMediaListErrorFm*>(modal)) {
      failureLists.append(failure->TE_ErrorInfo->toPlainText());
      failure->done(0);
    } else if (auto* progress = qobject_cast<ProgressWnd*>(modal)) {
      if (cancelProgress) emit progress->Sig_Cancel();
    }
  }

  bool cancelProgress = false;
  QStringList hints;
  QStringList failureLists;

 private:
  QTimer timer_;
};

}  // namespace studio_test
