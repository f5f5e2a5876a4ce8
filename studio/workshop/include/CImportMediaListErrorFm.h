// The import failure dialog: at the end of an import into the media library
// it tells how many files were refused and lists their names. It only shows;
// the owner runs it modally and deletes it.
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
