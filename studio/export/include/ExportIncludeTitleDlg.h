// The modal export dialog: the options page, the progress page and the
// completed page in one stack. It moves between them on their signals and on
// the engine's error signal and the progress page's failure, and reports the outcome by signals and by the
// result of exec(): 1 after a finished share export (type 1, which skips the
// completed page) and after Publish or Create Movie on the completed page,
// 0 after the close button.
//
// Every closing through the dialog's slots calls done() first and emits its
// signals afterwards, Sig_ExportEnd() last. Closing or cancelling while an
// export runs stops it and deletes its partial file; a finished movie stays.
// A finished export is stopped in the engine as soon as it is whole, so the
// preview and the next export's cover work however the dialog is left.
//
// GUI thread only; the engine's errors arrive queued from its threads.
#ifndef STUDIO_EXPORTINCLUDETITLEDLG_H
#define STUDIO_EXPORTINCLUDETITLEDLG_H

#include <QString>

#include "PlayShadowFrameDlg.h"

class EditOperator;
class ExportCompletedWidget;
class ExportIncludeTitleWidget;
class ExportProgressWidget;
class QLabel;
class QPushButton;
class QStackedWidget;

class ExportIncludeTitleDlg : public PlayShadowFrameDlg {
  Q_OBJECT

 public:
  enum Page { kOptionsPage = 0, kProgressPage = 1, kCompletedPage = 2 };

  // engine: the adapter that exports the edited movie; its pages and the
  // cover dialog work through it alone.
  explicit ExportIncludeTitleDlg(EditOperator* engine, QWidget* parent = nullptr);

  // Prepares one run (type 1 share export, 2 plain export); the title is
  // empty for a transcode run. Returns true.
  bool InitExport(int type, bool transcode);
  // The output path of the current or last export.
  QString GetExportFilePath() const;

  // State the tests read.
  int CurrentPage() const;
  bool ExportStarted() const { return exportStarted_; }
  bool ExportFinished() const { return exportFinished_; }
  ExportIncludeTitleWidget* OptionsPage() const { return optionsPage_; }
  ExportProgressWidget* ProgressPage() const { return progressPage_; }
  ExportCompletedWidget* CompletedPage() const { return completedPage_; }

 signals:
  bool Sig_ShareMediaByExportSuccess(QString path);
  bool Sig_CreateNewMovie();
  bool Sig_ExportSuccess(QString path);
  bool Sig_ExportEnd();
  void Sig_ChangeVideoFront(QString clipPath);
  void Sig_ChangeVideoTail(QString clipPath);

 public slots:
  bool On_StartExportSucc();
  bool On_CancelExport();
  bool On_ExoprtSucc();
  bool On_NLEErrorInfo(int code);
  // The progress page saw the export fail: the completed page names the
  // cause; the engine is stopped (it has removed the unfinished movie).
  bool On_ExportFailed(quint32 code);
  bool On_ExportSuccToShare(QString path);
  bool On_CreateNewMovie();
  bool On_Close();

 protected:
  // Escape and the window's close event: as the close button.
  void reject() override;

 private:
  void SetupForm();
  void ApplyStyles();
  void ConnectSignals(EditOperator* engine);
  // Delete the output when an export started and did not finish.
  bool PartialOutput() const { return exportStarted_ && !exportFinished_; }

  QWidget* pTitleContainer = nullptr;
  QLabel* pLabelTitle = nullptr;
  QPushButton* pBtnClose = nullptr;
  QStackedWidget* pClientStackedWidget = nullptr;
  ExportIncludeTitleWidget* optionsPage_ = nullptr;
  ExportProgressWidget* progressPage_ = nullptr;
  ExportCompletedWidget* completedPage_ = nullptr;

  int exportType_ = 0;
  bool transcode_ = false;
  bool exportStarted_ = false;
  bool exportFinished_ = false;
};

#endif  // STUDIO_EXPORTINCLUDETITLEDLG_H
