// The import failure dialog: at the end of an import into the media library
// it tells how many files were refused and lists their names, with the reason
// where one is known, and the files that were taken shortened. It only
// shows; the owner runs it modally and deletes it.
#ifndef STUDIO_CIMPORTMEDIALISTERRORFM_H
#define STUDIO_CIMPORTMEDIALISTERRORFM_H

#include <QString>
#include <QVector>

#include "CShadowFrame.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTextEdit;
class QVBoxLayout;

class CImportMediaListErrorFm : public Fennix::CShadowFrame {
  Q_OBJECT

 public:
  static constexpr int kWidth = 675;
  static constexpr int kHeight = 397;

  explicit CImportMediaListErrorFm(QWidget* parent = nullptr);

  // The count with the failure sentence, and the names one per line. Names
  // are shown as plain text, whatever characters they hold.
  void SetFailedFiles(const QVector<QString>& names);

  // One file the import refused (refused) or took with a notice, and why.
  struct Problem {
    QString name;
    QString reason;
    bool refused;
  };
  // The count of refused files with the failure sentence (or, when none was
  // refused, the count of those taken with a notice and the notice
  // sentence), and one line per file: its name, a dash and its reason.
  void SetProblems(const QVector<Problem>& problems);

  // The form.
  QVBoxLayout* verticalLayout;
  QLabel* LB_ErrorTitle;
  QLabel* LB_ErrorInfo;
  QTextEdit* TE_ErrorInfo;
  QHBoxLayout* horizontalLayout;
  QPushButton* PB_ErrorOk;

 public slots:
  bool slotCloseErrorFm();
};

#endif  // STUDIO_CIMPORTMEDIALISTERRORFM_H
