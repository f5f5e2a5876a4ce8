// The edit page's flows: import, adding library files to the timeline,
// picture clips, opening and ending clips, removed and vanished files and
// subtitles.
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "CHintMsgDlg.h"
#include "CImportMediaListErrorFm.h"
#include "CLanguageParser.h"
#include "CommonHelper.h"
#include "EditOperator.h"
#include "MediaLibraryModel.h"
#include "TimelineModel.h"
#include "WritableFolders.h"
#include "EditWndContainer.h"
#include "JpgToVideoDlg.h"
#include "MediaEditPage.h"
#include "MediaListContainer.h"
#include "MediaResItem.h"
#include "PreviewWndContainer.h"
#include "ProgressWnd.h"
#include "SliceInfo.h"
#include "VanishedFiles.h"

namespace {

bool FileExists(const QString& path) { return !path.isEmpty() && QFileInfo::exists(path); }

// A length as the library shows it: minutes and seconds, hours in front
// from an hour on.
QString Clock(uint32_t ms) {
  const uint32_t s = ms / 1000;
  const QString mmss = QString("%1:%2").arg(s / 60 % 60, 2, 10, QChar('0')).arg(s % 60, 2, 10, QChar('0'));
  return s >= 3600 ? QString("%1:%2").arg(s / 3600, 2, 10, QChar('0')).arg(mmss) : mmss;
}

// Why a file is in the failure list, or the notice of one taken shortened.
QString ImportReason(AnalyzeFileThread::Verdict verdict, const KST_MEDIA_INFOR& info) {
  switch (verdict) {
    case AnalyzeFileThread::Verdict::kTakenShortened:
      return LanguageText("IDS_TarnixStudio_ImportReasonShortened", "文件提前结束，只能播放前 %1").arg(Clock(info.duration));
    case AnalyzeFileThread::Verdict::kTakenWithoutSound:
      return LanguageText("IDS_TarnixStudio_ImportReasonNoSound",
                          "不支持文件的声音格式，只能播放画面");
    default:
      return LanguageText("IDS_TarnixStudio_ImportReasonUnreadable", "无法读取或格式不支持");
  }
}

bool IsEffect(int effect) { return effect >= MediaEditPage::kFirstEffect && effect <= MediaEditPage::kLastEffect; }

}  // namespace

// ---- Hints and the progress window ----

void MediaEditPage::ShowHintText(const QString& text) {
  auto* hint = new Fennix::CHintMsgDlg(this);
  hint->setHintText(text);
  hint->showBtn(0);
  hint->exec();
  delete hint;
}

void MediaEditPage::ShowHint(const char* key, const char* defaultText) { ShowHintText(LanguageText(key, defaultText)); }

void MediaEditPage::EnsureProgressWnd() {
  if (progressWnd_) return;
  progressWnd_ = new ProgressWnd(this);
  connect(progressWnd_, &ProgressWnd::Sig_Cancel, this, &MediaEditPage::On_CancelImport);
}

void MediaEditPage::RunProgress() {
  progressWnd_->SetText(LanguageText("IDS_TarnixStudio_ImportingMedia", "正在导入..."));
  progressWnd_->SetProgress(0);
  progressWnd_->exec();
}

// ---- Import ----

bool MediaEditPage::On_StartAddResFile(QList<QString>& files) {
  if (files.isEmpty() || !pResLibContainer) return false;
  QStringList fresh;
  for (const QString& path : files)
    if (!pResLibContainer->IsFileInList(path)) fresh.append(path);
  EnsureProgressWnd();
  failedPaths_.clear();
  importProblems_.clear();
  analyzeThread_.Stop();
  // The worker asks the adapter the timeline's model calls.
  analyzeThread_.SetEngine(pTimeLineEditContainer->Model()->Engine());
  analyzeThread_.SetFileList(fresh);
  analyzeThread_.Start();
  RunProgress();
  return true;
}

bool MediaEditPage::On_SingleFileAnalyzeCompleted(QString path, bool failed, int index, int count,
                                                  const KST_MEDIA_INFOR& info) {
  if (!pResLibContainer || !progressWnd_) return false;
  MediaResInfo record;
  AnalyzeFileThread::Verdict verdict = AnalyzeFileThread::Judge(failed, info);
  if (!AnalyzeFileThread::Refused(verdict) && !MediaResInfo::FromEngineInfo(path, info, &record)) {
    verdict = AnalyzeFileThread::Verdict::kRefusedUnreadable;
  }
  const bool refused = AnalyzeFileThread::Refused(verdict);
  if (!refused) {
    const bool hidden = record.nType == MediaResInfo::kVideo && pResLibContainer->IsFrontTailFile(path);
    pResLibContainer->AddResItem(&record, hidden);
  }
  if (count > 0) {
    // The ratio in single precision, scaled in double: ten files give
    // 10, 20, 30, 40, 50, 60, 69, 80, 89, 100.
    const float ratio = static_cast<float>(index + 1) / static_cast<float>(count);
    progressWnd_->SetProgress(static_cast<int>(ratio * 100.0));
  }
  if (refused) failedPaths_.append(path);
  if (verdict != AnalyzeFileThread::Verdict::kTaken) {
    importProblems_.append({CommonHelper::GetFileNameFormPath(path), ImportReason(verdict, info), refused});
  }
  return true;
}

bool MediaEditPage::On_AnalyzeFinish() {
  if (!progressWnd_) return false;
  progressWnd_->done(1);
  analyzeThread_.Stop();
  if (!importProblems_.isEmpty()) {
    auto* dialog = new CImportMediaListErrorFm(this);
    dialog->SetProblems(importProblems_);
    dialog->exec();
    delete dialog;
  }
  return true;
}

bool MediaEditPage::On_CancelImport() {
  if (!progressWnd_) return false;
  progressWnd_->done(1);
  analyzeThread_.Stop();
  pictureThread_.SetStop(true);
  if (!clipBeingMade_.isEmpty()) {
    QFile::remove(clipBeingMade_);
    clipBeingMade_.clear();
  }
  dropMark_ = false;
  customFrontMark_ = false;
  return true;
}

bool MediaEditPage::AddResFile(QString path) {
  if (!pResLibContainer) return false;
  // The built-in clips and the clips made of pictures are the program's own
  // files: listed for the timeline, shown by no tile.
  return pResLibContainer->AddResFile(path, pResLibContainer->IsFrontTailFile(path) || IsPictureClip(path));
}

bool MediaEditPage::IsPictureClip(const QString& path) const {
  return clipFolder_ && clipFolder_->isValid() && QFileInfo(path).absolutePath() == clipFolder_->path();
}

// ---- Library files on the timeline ----

const MediaResInfo* MediaEditPage::FindResInfo(const QString& path) const {
  return pResLibContainer->Model()->Find(path);
}

void MediaEditPage::FillVideoSlice(const MediaResInfo& info, SliceInfo* slice) {
  slice->nSliceType = SliceInfo::kVideo;
  slice->nVideoKeyFrameNum = info.nKeyFrameNum;
  slice->fPlaySpeed = 1.0f;
  slice->nTransType = 0;
  slice->strFilePath = info.strFilePath;
  slice->nFileTimeLen = info.nTimeLen;
  slice->nSliceBeginTime = 0;
  slice->nSliceTimeLen = info.nTimeLen;
  slice->nVideoVolume = 128;
  slice->nAudioVolume = 128;
}

void MediaEditPage::ReportTimelineRefusal() {
  // Without a handle the engine was never asked; with one, its code of the
  // refusal names the cause (a music file whose sound cannot be written to
  // the temporary folder: KST_ERR_RESOURCE), and arguments the adapter
  // refused before asking count as a parameter error.
  EditOperator* op = pTimeLineEditContainer->Model()->Engine();
  uint32_t code = KST_ERR_HANDLE;
  if (op && op->HasHandle()) code = op->LastInsertRefusal() ? op->LastInsertRefusal() : KST_ERR_PARAMETER;
  ShowHintText(EditOperator::GetErrorText(code));
}

bool MediaEditPage::On_AddResFileToEditLine(QString path) {
  if (!pResLibContainer || !pTimeLineEditContainer || !pTimeLineEditContainer->Model()->Engine()) return false;
  const MediaResInfo* info = FindResInfo(path);
  if (!info) return true;
  SliceInfo slice;
  switch (info->nType) {
    case MediaResInfo::kVideo:
      if (info->nTimeLen == 0) return false;
      FillVideoSlice(*info, &slice);
      break;
    case MediaResInfo::kAudio: {
      if (info->nTimeLen == 0) return false;
      slice.nSliceType = SliceInfo::kMusic;
      const int32_t end = pTimeLineEditContainer->Model()->AudioEndTime();
      slice.nGlobalStartTime = end >= 0 ? static_cast<uint32_t>(end) : 0;
      slice.strFilePath = path;
      slice.nFileTimeLen = info->nTimeLen;
      slice.nSliceBeginTime = 0;
      slice.nSliceTimeLen = info->nTimeLen;
      slice.nVideoVolume = 128;
      slice.nAudioVolume = 128;
      break;
    }
    case MediaResInfo::kPicture:
      emit Sig_AddJpgToEffectVideoSlice(path);
      return true;
    default:
      return false;
  }
  if (!pTimeLineEditContainer->AddSlice(&slice)) {
    ReportTimelineRefusal();
    return false;
  }
  pResLibContainer->SetItemUsed(path, true);
  return true;
}

bool MediaEditPage::InsertResFileToEditLine(QString path, int index, bool before) {
  if (!pResLibContainer || !pTimeLineEditContainer || !pTimeLineEditContainer->Model()->Engine()) return false;
  const MediaResInfo* info = FindResInfo(path);
  if (!info) return true;
  if (info->nType != MediaResInfo::kVideo) return false;
  SliceInfo slice;
  FillVideoSlice(*info, &slice);
  if (!pTimeLineEditContainer->InsertSlice(&slice, index, before)) {
    ReportTimelineRefusal();
    return false;
  }
  pResLibContainer->SetItemUsed(path, true);
  return true;
}

bool MediaEditPage::AddResFileToEditLineAt(QString path, int index, bool before) {
  if (!AddResFile(path)) return false;
  return index == -1 ? On_AddResFileToEditLine(path) : InsertResFileToEditLine(path, index, before);
}

// ---- Picture clips ----

bool MediaEditPage::EnsurePictureDialog() {
  if (pictureDlg_) return true;
  pictureDlg_ = new JpgToVideoDlg(this);
  connect(pictureDlg_, &JpgToVideoDlg::Sig_Jpg2VideoByEffectType, this, &MediaEditPage::On_Jpg2VideoByEffectType);
  return true;
}

void MediaEditPage::ShowPictureDialog() {
  pictureDlg_->show();
  if (!studioWnd_) return;
  const QPoint origin = studioWnd_->mapToGlobal(QPoint(0, 0));
  pictureDlg_->move(origin.x() + (studioWnd_->width() - pictureDlg_->width()) / 2,
                    origin.y() + (studioWnd_->height() - pictureDlg_->height()) / 2);
}

bool MediaEditPage::On_AddJpgToEffectVideoSlice(QString jpg) {
  if (!FileExists(jpg)) return false;
  EnsurePictureDialog();
  pictureDlg_->SetMode(JpgToVideoDlg::kInsertedPicture, jpg);
  ShowPictureDialog();
  return true;
}

bool MediaEditPage::On_JpgDropOnEditLine(QString jpg, int index, bool before) {
  if (!FileExists(jpg)) return false;
  dropMark_ = true;
  dropIndex_ = index;
  dropBefore_ = before;
  return On_AddJpgToEffectVideoSlice(jpg);
}

bool MediaEditPage::On_CustomVideoFront() {
  customFrontMark_ = true;
  EnsurePictureDialog();
  pictureDlg_->SetMode(JpgToVideoDlg::kCustomOpening, QString());
  ShowPictureDialog();
  return true;
}

bool MediaEditPage::MakeEffectVideoPath(QString jpg, int effect, QString* clip) {
  if (!clip || !FileExists(jpg) || !IsEffect(effect)) return false;
  // A clip is made again when the picture is another file or was changed:
  // the name carries the picture's full path (hashed) and its modification
  // time besides its base name and the effect.
  const QFileInfo picture(jpg);
  const QByteArray pathKey =
      QCryptographicHash::hash(picture.absoluteFilePath().toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
  const qint64 modified = picture.lastModified().toMSecsSinceEpoch();
  const QString name = QString("%1_%2_%3_Effect%4.mp4")
                           .arg(picture.completeBaseName(), QString::fromLatin1(pathKey))
                           .arg(modified)
                           .arg(effect, 2, 10, QChar(' '));
  if (!clipFolder_ || !clipFolder_->isValid() || !QFileInfo(clipFolder_->path()).isDir()) {
    const QString user = CommonHelper::GetUserTempPath();
    if (user.isEmpty()) return false;
    clipFolder_.reset(new QTemporaryDir(CommonHelper::LinkFolderAndFileName(user, QStringLiteral("clips-XXXXXX"))));
    if (!clipFolder_->isValid()) {
      clipFolder_.reset();
      return false;
    }
  }
  *clip = CommonHelper::LinkFolderAndFileName(clipFolder_->path(), name);
  return QFileInfo::exists(*clip);
}

bool MediaEditPage::On_Jpg2VideoByEffectType(QString jpg, int effect) {
  if (!FileExists(jpg) || !IsEffect(effect)) return false;
  QString clip;
  if (MakeEffectVideoPath(jpg, effect, &clip)) {
    PlaceClip(clip, jpg);  // made before in this run: no encoding
  } else if (clip.isEmpty()) {
    // No folder for the clip: the temporary folder cannot be written. Say
    // which, rather than adding nothing without a word.
    QString folder = UnwritableTemporaryFolder();
    if (folder.isEmpty()) folder = CommonHelper::GetUserTempPath();
    ShowHintText(CannotWriteText(folder));
    return false;
  } else {
    On_MakeEffectVideo(jpg, effect, clip);
  }
  return true;
}

void MediaEditPage::On_MakeEffectVideo(QString jpg, int effect, QString clip) {
  if (jpg.isEmpty() || !IsEffect(effect)) return;
  if (QFileInfo::exists(clip)) QFile::remove(clip);
  EditOperator* op = pTimeLineEditContainer->Model()->Engine();
  if (!op) return;
  op->Edt_Stop();
  op->Mux_Stop(1);
  const QByteArray target = clip.toLocal8Bit();
  if (op->Mux_Start(target.constData(), 1) != 0) {
    op->Mux_Stop(1);
    if (QFileInfo::exists(clip)) QFile::remove(clip);
    return;
  }
  KST_PIC_PARA param{};
  param.frameRate = kClipFrameRate;
  param.duration = kClipDurationMs;
  param.count = 1;
  param.effect = static_cast<uint32_t>(effect);
  if (!op->Mux_SetPicPara(&param)) return;
  clipBeingMade_ = clip;
  clipPicture_ = jpg;
  pictureThread_.wait();  // a run stopped by a cancel leaves at once
  pictureThread_.SetEngine(op);
  pictureThread_.SetJpgPath(jpg);
  pictureThread_.SetStop(false);
  pictureThread_.start(QThread::InheritPriority);
  EnsureProgressWnd();
  RunProgress();
}

void MediaEditPage::On_Jpg2VideoMuxProgress(int percent) {
  // The engine reports every picture-to-clip job to every listener: a job
  // this page did not start (the time-lapse maker's) is not its own, and its
  // end must neither stop the engine nor close a progress window the page
  // shows for an import (closed a moment after it opened, a window manager
  // may keep it on the screen, empty).
  if (!progressWnd_ || clipBeingMade_.isEmpty()) return;
  progressWnd_->SetProgress(percent);
  if (percent < 100) return;
  EditOperator* op = pTimeLineEditContainer->Model()->Engine();
  if (!op) return;
  op->Mux_Stop(1);
  progressWnd_->done(1);
  // The clip is finished: it is no longer the one being made, so a later
  // cancel cannot delete it from under the timeline.
  const QString clip = clipBeingMade_;
  clipBeingMade_.clear();
  if (!clip.isEmpty()) PlaceClip(clip, clipPicture_);
}

void MediaEditPage::PlaceClip(const QString& clip, const QString& picture) {
  if (customFrontMark_) {
    customFrontMark_ = false;
    On_ChangeVideoFront(clip);
  } else {
    // The library shows the picture the user chose, under its own name (a
    // picture dropped from elsewhere joins it); the clip is its hidden row,
    // and the picture's tile is marked used while one of its clips is.
    if (!pResLibContainer->IsFileInList(picture)) AddResFile(picture);
    if (AddResFile(clip)) {
      pResLibContainer->Model()->SetClipOfPicture(clip, picture);
      if (dropMark_)
        InsertResFileToEditLine(clip, dropIndex_, dropBefore_);
      else
        On_AddResFileToEditLine(clip);
    }
  }
  dropMark_ = false;
}

bool MediaEditPage::On_JpgToVideoInputFail() {
  On_CancelImport();
  ShowHint("IDS_TarnixStudio_KST_UNKNOW", "编辑库未知错误");
  return true;
}

// ---- Opening and ending clips ----

bool MediaEditPage::ReplaceFrontTail(const QString& clip, bool front) {
  if (!pTimeLineEditContainer) return false;
  auto change = [this, front](SliceInfo* slice) {
    return front ? pTimeLineEditContainer->ChangeFrontSlice(slice) : pTimeLineEditContainer->ChangeTailSlice(slice);
  };
  if (clip.isEmpty()) return change(nullptr);
  if (!pResLibContainer || !FileExists(clip) || !pResLibContainer->AddResFile(clip, true)) return false;
  const MediaResInfo* info = FindResInfo(clip);
  if (!info || info->nType != MediaResInfo::kVideo) return false;
  SliceInfo slice;
  FillVideoSlice(*info, &slice);
  return change(&slice);
}

bool MediaEditPage::On_ChangeVideoFront(QString clip) { return ReplaceFrontTail(clip, true); }

bool MediaEditPage::On_ChangeVideoTail(QString clip) { return ReplaceFrontTail(clip, false); }

// ---- Removed and vanished files, subtitles ----

bool MediaEditPage::On_DelResFile(QString path) {
  if (!pTimeLineEditContainer || !pResLibContainer || !pPreviewContainer) return false;
  // A picture removed from the library takes its clips off the timeline.
  for (const QString& clip : pResLibContainer->Model()->ClipsOfPicture(path)) RemoveFile(clip);
  RemoveFile(path);
  return true;
}

void MediaEditPage::RemoveFile(const QString& path) {
  if (pTimeLineEditContainer->DeleteSlicesOfFile(path)) {
    if (!pResLibContainer->IsFrontTailFile(path)) pResLibContainer->DelResFile(path);
    pPreviewContainer->ResFileRemoved(path);
  }
}

bool MediaEditPage::On_CheckInvalidFile(QString path) {
  if (!pResLibContainer || !pTimeLineEditContainer || !pPreviewContainer) return false;
  // The timeline checks again while the message is up (a card's disks
  // change in steps): what this check takes is told once.
  if (checkingVanished_) return true;
  checkingVanished_ = true;
  QStringList gone;
  const MediaLibraryModel* library = pResLibContainer->Model();
  for (int row = 0; row < library->Count(); ++row) {
    const QString& listed = library->Record(row)->strFilePath;
    if (!QFileInfo::exists(listed)) gone.append(listed);
  }
  if (!path.isEmpty() && !QFileInfo::exists(path) && !gone.contains(path)) gone.append(path);
  // What each file takes off the timeline, by the times the ruler shows,
  // noted before it goes. A picture's clips are files of their own and stay.
  const TimelineModel* timeline = pTimeLineEditContainer->Model();
  std::vector<uint32_t> starts;
  uint32_t total = 0;
  if (!timeline->VideoTimeline(&starts, &total)) starts.clear();
  QVector<VanishedFile> vanished;
  for (const QString& file : gone) {
    // A picture's clip is a file of the program's own: the user knows the
    // picture it shows, which is named instead.
    const QString picture = library->PictureOfClip(file);
    VanishedFile v{picture.isEmpty() ? file : picture, {}, {}};
    const QList<SliceInfo>& videos = timeline->Slices(TimelineModel::kVideoTrack);
    for (int row = 0; row < videos.size(); ++row)
      if (videos[row].strFilePath == file) v.clips << (row < static_cast<int>(starts.size()) ? starts[row] : 0u);
    for (const SliceInfo& music : timeline->Slices(TimelineModel::kMusicTrack))
      if (music.strFilePath == file) v.music << music.nGlobalStartTime * 1000u;
    vanished << v;
  }
  for (const QString& file : gone) RemoveFile(file);
  ShowHintText(LanguageText("IDS_TarnixStudio_FileInvalidTip", "文件素材已被移除") + QLatin1Char('\n') +
               VanishedFilesText(vanished));
  checkingVanished_ = false;
  return true;
}

bool MediaEditPage::On_AddSubtitle() {
  if (!pPreviewContainer || !pTimeLineEditContainer) return false;
  int index = -1;
  if (pTimeLineEditContainer->AddSubtitleAtPlayPos(&index) <= 0) return false;
  pPreviewContainer->On_ShowSubtitleEditWnd(index);
  return true;
}
