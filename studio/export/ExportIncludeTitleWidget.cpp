#include "ExportIncludeTitleWidget.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>
#include <QTemporaryFile>
#include <QTimerEvent>

#include <cstring>
#include <new>

#include "CAppData.h"
#include "CHintMsgDlg.h"
#include "CLanguageParser.h"
#include "CSkinButton.h"
#include "ClipPlayer.h"
#include "CommonHelper.h"
#include "EditOperator.h"
#include "ExportPoll.h"
#include "MovieNameRules.h"
#include "PictureFit.h"
#include "PreviewCoverWnd.h"
#include "SliceInfo.h"
#include "WritableFolders.h"

namespace {

// The opening and closing clips shipped in the program folder.
const char kFront1[] = "FrontTailEffect/Front_1.mp4";
const char kFront2[] = "FrontTailEffect/Front_2.mp4";
const char kFront3[] = "FrontTailEffect/Front_3.mp4";
const char kTail1[] = "FrontTailEffect/Tail_1.mp4";
const char kTail2[] = "FrontTailEffect/Tail_2.mp4";

const char kCoverPlaceholder[] = ":/MediaExport/Image/MediaExport/VideoCover.png";
const char kPreviewBackground[] = ":/MediaExport/Image/MediaExport/EffectPreviewBkg.png";

// The engine takes a cover path in a buffer of this size, terminator included.
constexpr size_t kCoverPathBuffer = 520;

QPixmap Scaled(const QPixmap& picture, int width, int height) {
  return picture.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

int RoundUp16(int n) { return (n + 15) / 16 * 16; }

}  // namespace

ExportIncludeTitleWidget::ExportIncludeTitleWidget(EditOperator* engine, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), engine_(engine) {
  SetupForm();
  player_ = ClipPlayer::Make(this);
  Init();
}

ExportIncludeTitleWidget::~ExportIncludeTitleWidget() {
  // The clip preview draws into a window of the form: it closes first.
  player_->Close();
}

bool ExportIncludeTitleWidget::Init() {
  if (!player_->Init()) return false;
  if (!InitStyle()) return false;
  if (!ConnectSignals()) return false;
  // The typed name becomes a file name in the media folder: the movie-name
  // rules apply here too.
  MovieNameRules::Apply(pTitleEdit);
  pPreviewWnd->setPixmap(Scaled(QPixmap(QString::fromLatin1(kPreviewBackground)), 230, 130));
  pTitleTipsLabel->hide();
  pCoverTipsLabel->hide();
  return InitText();
}

bool ExportIncludeTitleWidget::ConnectSignals() {
  connect(pFrontBtnGroup, static_cast<void (QButtonGroup::*)(QAbstractButton*)>(&QButtonGroup::buttonClicked), this,
          &ExportIncludeTitleWidget::On_PreviewFrontEffect);
  connect(pTailBtnGroup, static_cast<void (QButtonGroup::*)(QAbstractButton*)>(&QButtonGroup::buttonClicked), this,
          &ExportIncludeTitleWidget::On_PreviewTailEffect);
  connect(pBtnSelectCoverFromSlice, &QPushButton::clicked, this, &ExportIncludeTitleWidget::On_SelectCoverFromVideo);
  connect(pBtnSelectCoverFromPhoto, &QPushButton::clicked, this, &ExportIncludeTitleWidget::On_SelectCoverFromJpgFile);
  connect(pShareBtn, &QPushButton::clicked, this, &ExportIncludeTitleWidget::On_ExportVideo);
  return true;
}

QString ExportIncludeTitleWidget::ProgramFile(const QString& clip) {
  return CommonHelper::LinkFolderAndFileName(QCoreApplication::applicationDirPath(), clip);
}

bool ExportIncludeTitleWidget::InitExport(int type, bool transcode) {
  if (type != kShareExport && type != kPlainExport) return false;
  type_ = type;
  HideTip(pTitleTipsLabel, &titleTipTimer_);
  HideTip(pCoverTipsLabel, &coverTipTimer_);
  pTitleEdit->clear();
  coverSet_ = false;
  if (type == kShareExport) {
    SetFrontTailClip(2, QString::fromLatin1(kFront2));
    for (CSkinButton* b : {pFrontEffectBtn_1, pFrontEffectBtn_2, pFrontEffectBtn_3, pFrontEffectBtn_null})
      b->SetSelected(b == pFrontEffectBtn_1);
    SetFrontTailClip(3, QString::fromLatin1(kTail2));
    pTailEffectBtn_1->SetSelected(true);
    pTailEffectBtn_2->SetSelected(false);
    pTitleInputContainer->hide();
    pPreviewContainer->show();
    pEffectBtnContainer->show();
    pCoverContainer->setFixedHeight(130);
    pCoverEffectContainer->setFixedWidth(230);
    pCoverTipsContainer->setFixedHeight(38);
    coverBtnGrid_->setVerticalSpacing(12);
    pAdjustHeightWidget->show();
    coverWidth_ = 230;
    coverHeight_ = 130;
  } else {
    pPreviewContainer->hide();
    pEffectBtnContainer->hide();
    pTitleInputContainer->show();
    pCoverContainer->setFixedHeight(242);
    pCoverEffectContainer->setFixedWidth(430);
    pCoverTipsContainer->setFixedHeight(73);
    coverBtnGrid_->setVerticalSpacing(16);
    pAdjustHeightWidget->hide();
    coverWidth_ = 430;
    coverHeight_ = 242;
  }
  pCoverLabel->setPixmap(Scaled(QPixmap(QString::fromLatin1(kCoverPlaceholder)), coverWidth_, coverHeight_));
  SetShareButtonCaption(transcode);
  return true;
}

bool ExportIncludeTitleWidget::On_PreviewFrontEffect(QAbstractButton* button) {
  return ChooseEffect(2, qobject_cast<CSkinButton*>(button),
                      {{pFrontEffectBtn_1, kFront2}, {pFrontEffectBtn_2, kFront1}, {pFrontEffectBtn_3, kFront3},
                       {pFrontEffectBtn_null, ""}});
}

bool ExportIncludeTitleWidget::On_PreviewTailEffect(QAbstractButton* button) {
  return ChooseEffect(3, qobject_cast<CSkinButton*>(button), {{pTailEffectBtn_1, kTail2}, {pTailEffectBtn_2, kTail1}});
}

bool ExportIncludeTitleWidget::ChooseEffect(int kind, CSkinButton* clicked,
                                            std::initializer_list<std::pair<CSkinButton*, const char*>> choices) {
  QString clip;
  for (const auto& choice : choices) {
    if (choice.first == clicked) clip = QString::fromLatin1(choice.second);
  }
  SetFrontTailClip(kind, clip);
  PreviewEffectClip(clip);
  for (const auto& choice : choices) choice.first->SetSelected(choice.first == clicked);
  return true;
}

bool ExportIncludeTitleWidget::SetFrontTailClip(int kind, const QString& clip) {
  if (engine_.isNull()) return false;
  if (kind == 2) {
    emit Sig_ChangeVideoFront(clip.isEmpty() ? QString() : ProgramFile(clip));
    return true;
  }
  if (kind == 3) {
    if (clip.isEmpty()) return false;
    emit Sig_ChangeVideoTail(ProgramFile(clip));
    return true;
  }
  return true;
}

bool ExportIncludeTitleWidget::PreviewEffectClip(const QString& clip) {
  player_->Close();
  if (clip.isEmpty()) {
    pPreviewWnd->repaint();
    return false;
  }
  if (!player_->OpenWithType(ProgramFile(clip), ClipPlayer::kVideo)) return false;
  return player_->Play(reinterpret_cast<void*>(pPreviewWnd->winId()));
}

void ExportIncludeTitleWidget::PausePreview() {
  EditOperator* op = engine_.data();
  if (op == nullptr) return;
  switch (op->GetPlayStatus()) {
    case EditOperator::kStopped:
      op->Edt_Play();
      op->Edt_Pause();
      break;
    case EditOperator::kPlaying: op->Edt_Pause(); break;
    default: break;
  }
}

bool ExportIncludeTitleWidget::On_SelectCoverFromVideo() {
  // "Set a cover first." is answered: the user is choosing one. Left up for
  // the rest of its time, it would stand beside the Set Cover box and show
  // through the box's see-through shadow, asking for what is being done.
  HideTip(pCoverTipsLabel, &coverTipTimer_);
  int answer = 0;
  {
    PreviewCoverWnd dialog(engine_.data(), this);
    dialog.InitPreview(false, QString(), QString());
    answer = dialog.exec();
  }
  EditOperator* op = engine_.data();
  if (op == nullptr) return false;
  PausePreview();
  if (answer != 1) return true;

  // The frame is asked for in the movie's own shape (a portrait movie's
  // upright), at most the cover area's size, and shown whole in the area.
  unsigned int movieWidth = 0, movieHeight = 0;
  op->GetPictureSize(&movieWidth, &movieHeight);
  const QSize area(RoundUp16(coverWidth_), RoundUp16(coverHeight_));
  QSize frameSize = area;
  if (movieWidth != 0 && movieHeight != 0) {
    const QSize movie(static_cast<int>(qMin(movieWidth, 65535u)), static_cast<int>(qMin(movieHeight, 65535u)));
    frameSize = movie.scaled(area, Qt::KeepAspectRatio).boundedTo(movie);
    frameSize = QSize(qMax(2, frameSize.width() & ~1), qMax(2, frameSize.height() & ~1));
  }
  const int width = frameSize.width();
  const int height = frameSize.height();
  const uint32_t needed = static_cast<uint32_t>(area.width() * area.height() * 3 / 2);
  if (coverCapacity_ < needed) {
    coverBuffer_.reset();
    coverCapacity_ = 0;
  }
  if (!coverBuffer_) {
    coverBuffer_.reset(new (std::nothrow) uint8_t[needed]);
    if (!coverBuffer_) return false;
    coverCapacity_ = needed;
  }
  KST_JPEG_PARAM request{};
  request.buffer = coverBuffer_.get();
  request.capacity = coverCapacity_;
  request.width = static_cast<int16_t>(width);
  request.height = static_cast<int16_t>(height);
  if (!op->Edt_GetJPEG(&request)) return false;
  QImage picture;
  if (request.length > coverCapacity_ || !picture.loadFromData(coverBuffer_.get(), static_cast<int>(request.length)))
    return false;
  const QPixmap shown = QPixmap::fromImage(FitPictureInto(picture, QSize(coverWidth_, coverHeight_)));
  if (shown.isNull()) return false;
  pCoverLabel->setPixmap(shown);
  coverSet_ = true;
  return true;
}

bool ExportIncludeTitleWidget::SelectJpgFile(QString& path) {
  if (lastJpegFolder_.isEmpty()) {
    CAppData* app = CAppData::GetInstance();
    if (app == nullptr) return false;
    lastJpegFolder_ = app->GetCurrentMediaPath();
  }
  const QString chosen = QFileDialog::getOpenFileName(this, LanguageText("IDS_Global_OpenFile", "Open File"), lastJpegFolder_,
                                                      QStringLiteral("Jpeg File (*.jpg *.jpeg);;"));
  if (chosen.isEmpty()) return false;
  lastJpegFolder_ = CommonHelper::GetFolderFromPath(chosen);
  path = chosen;
  return true;
}

bool ExportIncludeTitleWidget::On_SelectCoverFromJpgFile() {
  HideTip(pCoverTipsLabel, &coverTipTimer_);  // answered, as for a cover from the movie
  QString chosen;
  if (!SelectJpgFile(chosen) || chosen.isEmpty()) return false;
  EditOperator* op = engine_.data();
  if (op == nullptr) return false;
  unsigned int width = 0, height = 0;
  op->GetPictureSize(&width, &height);
  // Decoded no larger than the movie keeps it, in its own shape and upright,
  // whatever size the file announces; the comparison below is with the size
  // the file itself has. The engine lays the cover into the movie's frame
  // between black bands.
  QImage picture;
  QSize full;
  const QSize movie(static_cast<int>(qBound(1u, width, 65535u)), static_cast<int>(qBound(1u, height, 65535u)));
  if (!CommonHelper::LoadPictureWithin(chosen, movie, Qt::KeepAspectRatio, &picture, &full)) return false;
  PausePreview();

  // A picture smaller than its place in the movie goes to the engine as a
  // copy enlarged to that place, kept in the program's private temporary
  // folder until the engine has read it.
  QString coverFile = chosen;
  QTemporaryFile scaledCopy;
  const QSize place = full.scaled(movie, Qt::KeepAspectRatio);
  if (full.width() < place.width() || full.height() < place.height()) {
    const QImage scaled = picture.scaled(place, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    CAppData* app = CAppData::GetInstance();
    if (scaled.isNull() || app == nullptr) return false;
    const QString folder = QFileInfo(app->GetTempPicPath(QStringLiteral("cover"))).absolutePath();
    scaledCopy.setFileTemplate(folder + QStringLiteral("/cover_XXXXXX.jpg"));
    if (!scaledCopy.open()) return false;
    scaledCopy.close();
    if (!scaled.save(scaledCopy.fileName(), "JPG")) return false;
    coverFile = scaledCopy.fileName();
  }

  const QByteArray encoded = QFile::encodeName(coverFile);
  if (static_cast<size_t>(encoded.size()) >= kCoverPathBuffer) return false;  // would not fit the engine's buffer
  char path[kCoverPathBuffer] = {};
  std::memcpy(path, encoded.constData(), static_cast<size_t>(encoded.size()));
  KST_FRONT_TAIL_PARAM cover{};
  cover.kind = KST_FRONT_COVER;
  cover.enable = 1;
  cover.path = path;
  if (!op->Mux_SetCover(&cover)) return false;

  // Shown as the movie will show it: in the movie's frame, itself whole in
  // the cover area.
  const QSize area(pCoverLabel->width(), pCoverLabel->height());
  const QImage framed = FitPictureInto(picture, movie.scaled(area, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
  pCoverLabel->setPixmap(QPixmap::fromImage(FitPictureInto(framed, area)));
  coverSet_ = true;
  return true;
}

void ExportIncludeTitleWidget::ShowTip(QLabel* tip, int* timerId) {
  tip->show();
  if (*timerId > 0) killTimer(*timerId);
  *timerId = startTimer(kTipShowMs);
}

void ExportIncludeTitleWidget::HideTip(QLabel* tip, int* timerId) {
  if (*timerId > 0) killTimer(*timerId);
  *timerId = 0;
  tip->hide();
}

bool ExportIncludeTitleWidget::On_ExportVideo() {
  if (!coverSet_) {
    // Says why the press does nothing, for 3000 ms after the last press.
    ShowTip(pCoverTipsLabel, &coverTipTimer_);
    return false;
  }
  EditOperator* op = engine_.data();
  if (op == nullptr) return false;
  int count = 0;
  if (!op->Edt_GetSliceCount(SliceInfo::kVideo, &count) || count <= 0) return false;

  QString target;
  if (type_ == kPlainExport) {
    movieName_ = pTitleEdit->text();
    const MovieNameRules::Verdict verdict = MovieNameRules::Check(movieName_);
    if (verdict != MovieNameRules::kAccepted) {
      pTitleTipsLabel->setText(verdict == MovieNameRules::kEmpty
                                   ? LanguageText("IDS_TarnixStudio_NameCannotEmpty", "名称不能为空")
                                   : LanguageText("IDS_TarnixStudio_NameInvalid", "名称无效"));
      ShowTip(pTitleTipsLabel, &titleTipTimer_);
      return false;
    }
    target = MovieNameRules::MediaFilePath(movieName_);
    if (QFile::exists(target)) {
      pTitleTipsLabel->setText(LanguageText("IDS_TarnixStudio_FileExists", "影片名已存在"));
      ShowTip(pTitleTipsLabel, &titleTipTimer_);
      return false;
    }
  } else {
    SliceInfo first;
    if (!op->GetSlice(SliceInfo::kVideo, 0, &first)) return false;
    int nameSlice = 0;
    for (const char* opening : {kFront2, kFront1, kFront3}) {
      if (first.strFilePath == ProgramFile(QString::fromLatin1(opening))) nameSlice = 1;
    }
    if (!op->Edt_GetSliceCount(SliceInfo::kVideo, &count) || count <= 1) return false;
    SliceInfo named;
    if (!op->GetSlice(SliceInfo::kVideo, nameSlice, &named)) return false;
    const QString base = QFileInfo(named.strFilePath).completeBaseName();
    CAppData* app = CAppData::GetInstance();
    if (base.isEmpty() || app == nullptr) return false;
    target = app->GetUniqueMediaFilePath(base);
  }
  outputPath_ = target;

  // A movies folder that cannot be made or written (a read-only home) is
  // named as the cause; the engine would only see a path it cannot use.
  const QString folder = QFileInfo(outputPath_).absolutePath();
  if (!CanWriteIn(folder)) {
    Fennix::CHintMsgDlg hint(this);
    hint.setHintText(LanguageText("IDS_TarnixStudio_ExportFail", "导出失败。") + QLatin1Char('\n') +
                     MovieFolderNotWritableText(folder));
    hint.showBtn(0);
    hint.exec();
    return false;
  }
  // The export's last run was stopped when it ended: the engine takes a
  // new one once its preview is stopped.
  StopExport();
  op->Edt_Stop();
  const uint32_t code = op->Mux_Start(QFile::encodeName(outputPath_).constData(), 0);
  if (code == 0) {
    exportRunning_ = true;
    emit Sig_StartExportSucc();
    return true;
  }
  QFile::remove(outputPath_);
  Fennix::CHintMsgDlg hint(this);
  hint.setHintText(LanguageText("IDS_TarnixStudio_ExportFail", "导出失败。") + QLatin1Char('\n') +
                   ExportPoll::FailureText(code));
  hint.showBtn(0);
  hint.exec();
  return false;
}

bool ExportIncludeTitleWidget::StopExport() {
  EditOperator* op = engine_.data();
  if (op == nullptr) return false;
  // The engine refuses to stop an export that is not there; the dialog's
  // ways out (completed, cancelled, failed, closed) may each come here.
  if (!exportRunning_) return true;
  exportRunning_ = false;
  return op->Mux_Stop(0);
}

bool ExportIncludeTitleWidget::On_Cancel(bool removeFile) {
  StopExport();
  if (removeFile && !outputPath_.isEmpty() && QFile::exists(outputPath_)) QFile::remove(outputPath_);
  return true;
}

bool ExportIncludeTitleWidget::On_Cancel() { return On_Cancel(true); }

void ExportIncludeTitleWidget::timerEvent(QTimerEvent* event) {
  const struct {
    int* id;
    QLabel* tip;
  } tips[] = {{&titleTipTimer_, pTitleTipsLabel}, {&coverTipTimer_, pCoverTipsLabel}};
  for (const auto& t : tips) {
    if (event->timerId() == *t.id) HideTip(t.tip, t.id);
  }
}

void ExportIncludeTitleWidget::paintEvent(QPaintEvent*) {
  QStyleOption option;
  option.initFrom(this);
  QPainter painter(this);
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void ExportIncludeTitleWidget::resizeEvent(QResizeEvent* event) { QWidget::resizeEvent(event); }
