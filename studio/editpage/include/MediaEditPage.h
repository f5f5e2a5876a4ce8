// The edit page of the main window: the media library on the left, the
// preview at the top right, the timeline below it and the edit tool bar at
// the bottom, wired to one another. The page owns the media analysis worker
// and the picture-to-clip worker and runs the flows that cross its parts:
// importing files, adding a library file to the timeline, turning a picture
// into a clip, the opening and ending clips, vanished and removed files and
// subtitles (MediaEditPageFlows.cpp).
//
// Everything runs on the GUI thread. The workers' signals and the engine
// adapter's clip progress arrive queued, inside the progress window's modal
// loop while an import or a picture clip runs.
#ifndef STUDIO_MEDIAEDITPAGE_H
#define STUDIO_MEDIAEDITPAGE_H

#include <QList>
#include <QString>
#include <QVector>

#include <cstdint>
#include <memory>

#include "AnalyzeFileThread.h"
#include "CImportMediaListErrorFm.h"
#include "Jpg2VideoThread.h"
#include "RollbackPageBase.h"

class EditWndContainer;
class JpgToVideoDlg;
class MediaListContainer;
struct MediaResInfo;
class PreviewWndContainer;
class QTemporaryDir;
class ProgressWnd;
class QPointF;
class QSplitter;
class QVBoxLayout;
class SliceInfo;
class StatusBarContainer;

class MediaEditPage : public RollbackPageBase {
  Q_OBJECT

 public:
  // Picture clips: 5 s at 30 pictures a second, one picture.
  static constexpr uint32_t kClipFrameRate = 30;
  static constexpr uint32_t kClipDurationMs = 5000;
  static constexpr int kFirstEffect = 1;
  static constexpr int kLastEffect = 5;

  explicit MediaEditPage(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  // Stops the analysis worker (waiting for it) before the members go.
  ~MediaEditPage() override;

  int GetPageType() override { return kPageTypeMediaEdit; }
  bool SetStudioWnd(QWidget* wnd);

  // Operations of the main window.
  bool AddResFile(QString path);
  // Adds the file to the library, then appends it to the timeline (index
  // -1) or inserts it at the index; false when the library or the timeline
  // refused it (the timeline's refusal is shown with the engine's text).
  bool AddResFileToEditLineAt(QString path, int index, bool before);
  bool ResetEdit();
  bool NewEdit();
  bool ShowEditPreview();

  // The clip file of a picture and effect: a file of this run's clip folder
  // in the system temporary folder, named by the picture's base name, its
  // full path and its modification time, and the effect. True when that
  // clip exists already; false also for a missing picture or a bad effect.
  bool MakeEffectVideoPath(QString jpg, int effect, QString* clip);

  // The form's parts.
  QVBoxLayout* verticalLayout = nullptr;
  QSplitter* pSplit = nullptr;
  MediaListContainer* pResLibContainer = nullptr;
  QWidget* pRightContainer = nullptr;
  QVBoxLayout* verticalLayout_2 = nullptr;
  PreviewWndContainer* pPreviewContainer = nullptr;
  EditWndContainer* pTimeLineEditContainer = nullptr;
  StatusBarContainer* pEffectBoxContainer = nullptr;

  // For tests and the window: the page's dialogs (null until first needed).
  ProgressWnd* Progress() const { return progressWnd_; }
  JpgToVideoDlg* PictureDialog() const { return pictureDlg_; }
  const QVector<QString>& FailedPaths() const { return failedPaths_; }
  // The last import's refused files and those taken shortened, with why.
  const QVector<CImportMediaListErrorFm::Problem>& ImportProblems() const { return importProblems_; }
  QString ClipBeingMade() const { return clipBeingMade_; }
  // The picture-to-clip worker still runs (a cancelled one ends on its own).
  bool PictureWorkerRunning() const { return pictureThread_.isRunning(); }

 signals:
  bool Sig_ImportBtnClicked();
  bool Sig_AddJpgToEffectVideoSlice(QString strJpgPath);

 public slots:
  bool On_AddMediaFiles();
  bool On_PreviewMediaFile(QString path, int kind);
  bool On_AddResFileToEditLine(QString path);
  bool On_DelResFile(QString path);
  bool On_SetEditPlayPosition(int kind, int index);
  bool On_SetEditPlayPosition(QPointF pos);
  bool On_FileHaveNoSlice(QString path);
  bool On_AddSubtitle();
  bool On_SliceSelected(int kind, int index, int frontTail);
  bool On_SingleFileAnalyzeCompleted(QString path, bool failed, int index, int count, const KST_MEDIA_INFOR& info);
  bool On_AnalyzeFinish();
  bool On_CancelImport();
  bool On_JpgToVideoInputFail();
  bool On_StartAddResFile(QList<QString>& files);
  bool On_DelSelectedSlice();
  bool On_CheckInvalidFile(QString path);
  bool On_AddJpgToEffectVideoSlice(QString jpg);
  bool On_Jpg2VideoByEffectType(QString jpg, int effect);
  void On_MakeEffectVideo(QString jpg, int effect, QString clip);
  void On_Jpg2VideoMuxProgress(int percent);
  bool On_JpgDropOnEditLine(QString jpg, int index, bool before);
  bool On_ChangeVideoFront(QString clip);
  bool On_ChangeVideoTail(QString clip);
  bool On_CustomVideoFront();
  bool On_InsertDropFileSucc(QString path);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void SetupUi();
  void SetupPage();
  void MakeConnections();

  bool InsertResFileToEditLine(QString path, int index, bool before);
  // The library record of the path, or null.
  const MediaResInfo* FindResInfo(const QString& path) const;
  // A video slice of a library record, as the timeline takes it.
  static void FillVideoSlice(const MediaResInfo& info, SliceInfo* slice);
  // The timeline refused a slice: the engine's text for its refusal.
  void ReportTimelineRefusal();
  // A finished or already made clip goes where it was asked for: the custom
  // opening, the place it was dropped at, or the end of the timeline. The
  // marks are cleared.
  void PlaceClip(const QString& clip, const QString& picture);
  // A file of this run's picture clips.
  bool IsPictureClip(const QString& path) const;
  // Takes the file's slices off the timeline and, unless it is a built-in
  // clip, its row out of the library.
  void RemoveFile(const QString& path);
  bool ReplaceFrontTail(const QString& clip, bool front);
  bool EnsurePictureDialog();
  void ShowPictureDialog();
  void EnsureProgressWnd();
  void RunProgress();
  void ShowHint(const char* key, const char* defaultText);
  void ShowHintText(const QString& text);

  AnalyzeFileThread analyzeThread_;
  QVector<QString> failedPaths_;
  QVector<CImportMediaListErrorFm::Problem> importProblems_;
  ProgressWnd* progressWnd_ = nullptr;
  JpgToVideoDlg* pictureDlg_ = nullptr;
  // This run's picture clips: a folder only this user may enter, made at the
  // first clip below the user's temporary folder and removed with the page
  // (after the picture worker below has stopped).
  std::unique_ptr<QTemporaryDir> clipFolder_;
  Jpg2VideoThread pictureThread_;
  QString clipBeingMade_;
  QString clipPicture_;  // the picture of the clip being made
  bool dropMark_ = false;
  int32_t dropIndex_ = 0;
  bool dropBefore_ = true;
  bool customFrontMark_ = false;
  bool checkingVanished_ = false;  // a vanished file's removal and its message are under way
  QWidget* studioWnd_ = nullptr;
};

#endif  // STUDIO_MEDIAEDITPAGE_H
