#include "PreviewWndContainer.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>
#include <cstdlib>

#include "CCustomSlider.h"
#include "EditOperator.h"
#include "FormRows.h"
#include "TimelineModel.h"
#include "MusicPlayWnd.h"
#include "SliceInfo.h"
#include "SubtitleInputWnd.h"

namespace {

void* NativeWindow(QWidget* widget) { return reinterpret_cast<void*>(widget->winId()); }

const char kPlayLook[] =
    "QPushButton{border-image: url(:/Common/Image/Common/play_normal.png);}"
    "QPushButton:hover{border-image: url(:/Common/Image/Common/play_press.png);}"
    "QPushButton:pressed{border-image: url(:/Common/Image/Common/play_press.png);}";
const char kPauseLook[] =
    "QPushButton{border-image: url(:/Common/Image/Common/pause_normal.png);}"
    "QPushButton:hover{border-image: url(:/Common/Image/Common/pause_press.png);}"
    "QPushButton:pressed{border-image: url(:/Common/Image/Common/pause_press.png);}";

}  // namespace

PreviewWndContainer::PreviewWndContainer(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
  SetupUi();
  Init();
}

PreviewWndContainer::~PreviewWndContainer() {
  filePlayer_.Release();
  free(frameBuffer_);
  frameBuffer_ = nullptr;
}

void PreviewWndContainer::SetupUi() {
  setObjectName("PreviewWndContainer");
  resize(631, 305);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  setStyleSheet("");
  setWindowTitle("Form");
  verticalLayout = FormRows::AddBox<QVBoxLayout>(this, 0, QMargins(0, 0, 0, 0), "verticalLayout");

  pPreviewArea = new QWidget(this);
  pPreviewArea->setObjectName("pPreviewArea");
  pPreviewStackedWnd = new QStackedWidget(pPreviewArea);
  pPreviewStackedWnd->setObjectName("pPreviewStackedWnd");
  pPreviewStackedWnd->setGeometry(240, 70, 161, 91);
  pKSTPlayWnd = new QWidget();
  pKSTPlayWnd->setObjectName("pKSTPlayWnd");
  pPreviewStackedWnd->addWidget(pKSTPlayWnd);
  pMP4PlayWnd = new QWidget();
  pMP4PlayWnd->setObjectName("pMP4PlayWnd");
  pPreviewStackedWnd->addWidget(pMP4PlayWnd);
  verticalLayout->addWidget(pPreviewArea);

  pOrlenkBar = new QWidget(this);
  pOrlenkBar->setObjectName("pOrlenkBar");
  pOrlenkBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  pOrlenkBar->setFixedHeight(37);
  horizontalLayout = FormRows::AddBox<QHBoxLayout>(pOrlenkBar, -1, QMargins(14, 6, 14, 7), "horizontalLayout");
  pLabelBlank = FormRows::AddChild<QLabel>(pOrlenkBar, horizontalLayout, "pLabelBlank");
  pLabelBlank->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
  pLabelBlank->setFixedWidth(102);
  horizontalLayout->addItem(new QSpacerItem(192, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  pBtnPreview = FormRows::AddChild<QPushButton>(pOrlenkBar, horizontalLayout, "pBtnPreview");
  pBtnPreview->setFixedSize(24, 24);
  pBtnPreview->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  pBtnPreview->setFocusPolicy(Qt::NoFocus);
  horizontalLayout->addItem(new QSpacerItem(192, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  pLabelTimeProgress = FormRows::AddChild<QLabel>(pOrlenkBar, horizontalLayout, "pLabelTimeProgress");
  pLabelTimeProgress->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  pLabelTimeProgress->setFixedWidth(102);
  verticalLayout->addWidget(pOrlenkBar);

  pPreviewStackedWnd->setCurrentIndex(1);
}

bool PreviewWndContainer::Init() {
  subtitleInput_ = new SubtitleInputWnd(nullptr);
  pPreviewStackedWnd->addWidget(subtitleInput_);
  musicPage_ = new MusicPlayWnd(nullptr);
  pPreviewStackedWnd->addWidget(musicPage_);

  slider_ = new CCustomSlider(this);
  slider_->setOrientation(Qt::Horizontal);
  slider_->setRange(0, 0xFFFF);
  slider_->setValue(0);

  model_ = new TimelineModel(nullptr, this);
  subtitleInput_->SetModel(model_);
  if (!model_->Engine()) return false;
  model_->SetPlayWindow(NativeWindow(pKSTPlayWnd));
  // The engine draws a paused picture only when told: each exposure of its
  // window (Qt paints it empty) tells it again.
  if (QWindow* window = pKSTPlayWnd->windowHandle()) window->installEventFilter(this);
  pPreviewStackedWnd->setCurrentWidget(pKSTPlayWnd);
  InitStyle();
  InitConnect();
  filePlayer_.Init();
  UpdateSliderGeometry();
  return true;
}

bool PreviewWndContainer::InitStyle() {
  pPreviewArea->setStyleSheet("#pPreviewArea{background-color: rgb(49, 49, 49);}");
  musicPage_->setStyleSheet("MusicPlayWnd{background-color: rgb(16, 132, 171);}");
  slider_->setStyleSheet(
      "QSlider::groove:horizontal{background: transparent; border: 0px; height: 4px; left: 12px; right: 13px;}"
      "QSlider::handle:horizontal, QSlider::handle:horizontal:hover, QSlider::handle:horizontal:pressed{"
      "background-image: url(:/Common/Image/Common/slide.png);"
      "margin-top: -10px; margin-bottom: -10px; margin-left: -12px; margin-right: -13px;}"
      "QSlider::add-page:horizontal{background-image: url(:/Common/Image/Common/slide_bg.png);}"
      "QSlider::sub-page:horizontal{background-image: url(:/Common/Image/Common/slide_bg_1.png);}");
  pOrlenkBar->setStyleSheet("#pOrlenkBar{background-color: rgb(49, 49, 49);}");
  pLabelTimeProgress->setStyleSheet(
      "QLabel{font-family: \"微软雅黑\"; font-size: 12px; font-weight: normal; color: rgb(255,255,255);}");
  // The time takes the width its longest text (totals up to 1100 hours) needs
  // in the label's font; the
  // blank on the other side matches it so that the play button stays centred.
  pLabelTimeProgress->ensurePolished();
  const int timeWidth =
      std::max(102, pLabelTimeProgress->fontMetrics().horizontalAdvance(QStringLiteral("0000:00:00/0000:00:00")) + 4);
  pLabelTimeProgress->setFixedWidth(timeWidth);
  pLabelBlank->setFixedWidth(timeWidth);
  pKSTPlayWnd->setStyleSheet("#pKSTPlayWnd{background-color: rgb(0, 0, 0);}");
  pMP4PlayWnd->setStyleSheet("#pMP4PlayWnd{background-color: rgb(0, 0, 0);}");
  SetPlayLook(false);
  return true;
}

void PreviewWndContainer::SetTimelineModel(TimelineModel* model) {
  if (!model || model == model_) return;
  disconnect(model_, nullptr, this, nullptr);
  if (model_ && model_->QObject::parent() == this) model_->deleteLater();
  model_ = model;
  subtitleInput_->SetModel(model_);
  ConnectModel();
}

void PreviewWndContainer::ConnectModel() {
  connect(model_, &TimelineModel::PlayStatusChanged, this, &PreviewWndContainer::On_PlayStatusChange);
  connect(model_, &TimelineModel::PlayProgress, this, &PreviewWndContainer::On_UpdatePlayProgress);
  // Every edit can change the total: the time text follows at once, not at
  // the next play or pause.
  connect(model_, &QAbstractItemModel::rowsInserted, this, &PreviewWndContainer::ShowEditTotal);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, &PreviewWndContainer::ShowEditTotal);
  connect(model_, &QAbstractItemModel::rowsMoved, this, &PreviewWndContainer::ShowEditTotal);
  connect(model_, &QAbstractItemModel::dataChanged, this, &PreviewWndContainer::ShowEditTotal);
  connect(model_, &QAbstractItemModel::modelReset, this, &PreviewWndContainer::ShowEditTotal);
}

void PreviewWndContainer::ShowEditTotal() {
  if (fileMode_ || !pLabelTimeProgress || !model_->Engine()) return;
  const int total = static_cast<int>(model_->TotalSeconds());
  if (total < 0 || total >= kLongestTotal) return;
  pLabelTimeProgress->setText(TimeText(std::min(editCurrent_, total)) + "/" + TimeText(total));
}

bool PreviewWndContainer::InitConnect() {
  ConnectModel();
  connect(pBtnPreview, &QPushButton::clicked, this, &PreviewWndContainer::On_PlayOrPause);
  connect(&filePlayer_, &OrlenkBase::Sig_PlayStatusChange, this, &PreviewWndContainer::On_PlayStatusChange);
  connect(subtitleInput_, &SubtitleInputWnd::Sig_AddSubtitleFinished, this,
          &PreviewWndContainer::On_SubtitleInputCompleted);
  connect(slider_, &CCustomSlider::Sig_ChangeValue, this, &PreviewWndContainer::On_ResFileSliderValueChange);
  connect(slider_, &CCustomSlider::Sig_MousePress, this, &PreviewWndContainer::On_ResFileSliderMousePress);
  connect(slider_, &CCustomSlider::Sig_SliderMoved, this, &PreviewWndContainer::On_ResFileSliderMoused);
  connect(slider_, &CCustomSlider::Sig_MouseRelease, this, &PreviewWndContainer::On_ResFileSliderMouseRelease);
  connect(slider_, &CCustomSlider::Sig_GroovePress, this, &PreviewWndContainer::On_ResFileSliderGroovePress);
  return true;
}

void PreviewWndContainer::SetPlayLook(bool playing) { pBtnPreview->setStyleSheet(playing ? kPauseLook : kPlayLook); }

bool PreviewWndContainer::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Expose && watched == pKSTPlayWnd->windowHandle()) {
    // After Qt has painted the exposed window's background.
    QMetaObject::invokeMethod(this, &PreviewWndContainer::RedrawPausedPicture, Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

void PreviewWndContainer::RedrawPausedPicture() {
  QWindow* window = pKSTPlayWnd->windowHandle();
  if (fileMode_ || !model_->Engine() || model_->PlayStatus() != EditOperator::kPaused || !window ||
      !window->isExposed() || pPreviewStackedWnd->currentWidget() != pKSTPlayWnd)
    return;
  model_->SetPlayWindow(NativeWindow(pKSTPlayWnd));
}

QString PreviewWndContainer::TimeText(int seconds) {
  return QString::asprintf("%02d:%02d:%02d", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

QWidget* PreviewWndContainer::PageOfController() {
  switch (filePlayer_.GetCtrlType()) {
    case OrlenkBase::kVideoCtrl:
      return pMP4PlayWnd;
    case OrlenkBase::kAudioCtrl:
      return musicPage_;
    default:
      return nullptr;
  }
}

void PreviewWndContainer::StartProgressTimer() {
  if (progressTimerId_ != 0) killTimer(progressTimerId_);
  progressTimerId_ = startTimer(kProgressIntervalMs);
}

void PreviewWndContainer::StopProgressTimer() {
  if (progressTimerId_ != 0) killTimer(progressTimerId_);
  progressTimerId_ = 0;
}

void PreviewWndContainer::SetSliderValueByProgram(int value) {
  sliderSetByProgram_ = true;
  slider_->setValue(value);
}

bool PreviewWndContainer::PlayResFile(QString path, int kind) {
  if (kind == 3) return false;
  if (!model_->Engine()) return false;
  if (!path.isEmpty()) {
    model_->SetPlayWindow(nullptr);
    model_->Pause();
    filePlayer_.Close();
    if (!filePlayer_.OpenWithType(path, kind)) return false;
    fileMode_ = true;
    SetSliderValueByProgram(0);
    QWidget* page = kind == OrlenkBase::kVideoCtrl ? pMP4PlayWnd : static_cast<QWidget*>(musicPage_);
    if (kind == OrlenkBase::kVideoCtrl || kind == OrlenkBase::kAudioCtrl) {
      // The page is shown first, so that the player meets the window at its
      // final size (the stack sizes a page only when it is shown).
      pPreviewStackedWnd->setCurrentWidget(page);
      filePlayer_.Play(NativeWindow(page));
    }
    filePlayer_.SetVolume(true, 0x7FFF);
    StartProgressTimer();
    UpdateSliderGeometry();
    return true;
  }
  if (fileMode_) {
    QWidget* page = PageOfController();
    switch (filePlayer_.GetPlayStatus()) {
      case OrlenkBase::kPlaying:
        return filePlayer_.Pause();
      case OrlenkBase::kPaused:
        if (page) filePlayer_.Play(NativeWindow(page));
        break;
      case OrlenkBase::kEnded:
        filePlayer_.SetPlayedTimeEx(0);
        if (page) filePlayer_.Play(NativeWindow(page));
        StartProgressTimer();
        break;
      default:
        break;
    }
    return true;
  }
  switch (model_->PlayStatus()) {
    case EditOperator::kPlaying:
      return model_->Pause();
    case EditOperator::kPaused:
      return model_->Play();
    default:
      return true;
  }
}

bool PreviewWndContainer::On_PlayOrPause() {
  if (!model_->Engine()) return false;
  if (model_->PlayStatus() == EditOperator::kPaused && pPreviewStackedWnd->currentWidget() == subtitleInput_) {
    model_->SetPlayWindow(NativeWindow(pKSTPlayWnd));
    pPreviewStackedWnd->setCurrentWidget(pKSTPlayWnd);
  }
  PlayResFile(QString(), 0);
  emit Sig_ClickPlayOrPauseBtn();
  return true;
}

bool PreviewWndContainer::ShowEditPreview() {
  if (!model_->Engine()) return false;
  const int status = filePlayer_.GetPlayStatus();
  if (status == OrlenkBase::kPlaying || status == OrlenkBase::kPaused) filePlayer_.Close();
  model_->SetPlayWindow(NativeWindow(pKSTPlayWnd));
  pPreviewStackedWnd->setCurrentWidget(pKSTPlayWnd);
  model_->ShowFirstPicture();
  StopProgressTimer();
  UpdateSliderGeometry();
  fileMode_ = false;
  return true;
}

bool PreviewWndContainer::ResetPreview() {
  if (!pLabelTimeProgress) return false;
  pLabelTimeProgress->setText("");
  return ShowEditPreview();
}

bool PreviewWndContainer::ResFileRemoved(QString path) {
  if (fileMode_ && filePlayer_.GetFilePath() == path) {
    filePlayer_.Close();
    ShowEditPreview();
    ResetPreview();
  }
  return true;
}

bool PreviewWndContainer::On_PlayStatusChange() {
  if (!model_->Engine()) return false;
  bool playing;
  if (fileMode_) {
    const int status = filePlayer_.GetPlayStatus();
    playing = status == OrlenkBase::kPlaying;
    if (status == OrlenkBase::kStopped || status == OrlenkBase::kClosed || status == OrlenkBase::kEnded) {
      pMP4PlayWnd->repaint();
      StopProgressTimer();
      const int total = filePlayer_.GetFileTime();
      if (total < kLongestTotal) pLabelTimeProgress->setText("00:00:00/" + TimeText(total));
      SetSliderValueByProgram(0);
      slider_->setEnabled(false);
    } else {
      slider_->setEnabled(true);
      // The file's time moves only while it plays: paused, the slider and the
      // time text show where it stands, and nothing polls.
      if (playing && progressTimerId_ == 0) StartProgressTimer();
      if (!playing) {
        ShowFileProgress();
        StopProgressTimer();
      }
    }
  } else {
    const int status = model_->PlayStatus();
    playing = status == EditOperator::kPlaying;
    // Playing or paused, the preview stands where it was last reported (at
    // the end once it has played to it); only a stopped one is back at the
    // start.
    if (status == EditOperator::kStopped) editCurrent_ = 0;
    ShowEditTotal();
    slider_->setEnabled(true);
  }
  SetPlayLook(playing);
  return true;
}

bool PreviewWndContainer::On_UpdatePlayProgress(int, unsigned int, unsigned int current, unsigned int total) {
  if (fileMode_ || total > static_cast<unsigned>(kLongestTotal) || !pLabelTimeProgress) return false;
  editCurrent_ = static_cast<int>(current);
  pLabelTimeProgress->setText(TimeText(static_cast<int>(current)) + "/" + TimeText(static_cast<int>(total)));
  return true;
}

void PreviewWndContainer::timerEvent(QTimerEvent* event) {
  if (event->timerId() != progressTimerId_) return;
  ShowFileProgress();
}

void PreviewWndContainer::ShowFileProgress() {
  if (!fileMode_ || sliderHeld_) return;
  const int total = filePlayer_.GetFileTime();
  if (total == 0 || total > kLongestTotal) return;
  const int current = filePlayer_.GetPlayedTime();
  const float ratio = static_cast<float>(current) / static_cast<float>(total);
  const int value = static_cast<int>(ratio * 65535.0);
  if (slider_) SetSliderValueByProgram(value);
  if (pLabelTimeProgress) pLabelTimeProgress->setText(TimeText(current) + "/" + TimeText(total));
}

bool PreviewWndContainer::On_ResFileSliderValueChange(int value) {
  if (sliderSetByProgram_) return true;
  const int total = filePlayer_.GetFileTime();
  const float fraction = static_cast<float>(value / 65535.0);
  const int64_t target = static_cast<int64_t>(total * fraction);
  filePlayer_.SetPlayedTimeEx(static_cast<int>(target));
  sliderSetByProgram_ = false;
  return true;
}

bool PreviewWndContainer::On_ResFileSliderMousePress() {
  sliderSetByProgram_ = false;
  sliderHeld_ = true;
  return true;
}

bool PreviewWndContainer::On_ResFileSliderMoused(int) { return true; }

bool PreviewWndContainer::On_ResFileSliderMouseRelease() {
  sliderHeld_ = false;
  return true;
}

bool PreviewWndContainer::On_ResFileSliderGroovePress() {
  sliderSetByProgram_ = false;
  return true;
}

void PreviewWndContainer::UpdateSliderGeometry() {
  if (!slider_) return;
  QWidget* shown = pPreviewStackedWnd ? pPreviewStackedWnd->currentWidget() : nullptr;
  if (shown && (shown == musicPage_ || shown == pMP4PlayWnd)) {
    slider_->show();
    const QRect box = pPreviewStackedWnd->frameGeometry();
    slider_->resize(box.width(), 30);
    slider_->move(box.left(), box.bottom() - 29);
    slider_->raise();
  } else {
    slider_->hide();
  }
}

QRect PreviewWndContainer::CalcDisplayRect(int, const QRect& area) {
  if (area.x() < 0 || area.y() < 0 || area.width() < 1 || area.height() < 1) return area;
  const int w = area.width(), h = area.height();
  const float r = static_cast<float>(w) / static_cast<float>(h);
  if (r >= 16.0f / 9.0f) return QRect(area.x(), area.y(), static_cast<int>(h * 16.0 / 9.0), h);
  return QRect(area.x(), area.y(), w, static_cast<int>(w * 9.0 / 16.0));
}

bool PreviewWndContainer::AdjustPreviewArea(int mode) {
  if (!pPreviewStackedWnd || !pPreviewArea) return false;
  const QRect area(0, 6, pPreviewArea->width(), pPreviewArea->height() - 6);
  const QRect box = CalcDisplayRect(mode, area);
  pPreviewStackedWnd->move((area.width() - box.width()) / 2, (area.height() - box.height()) / 2 + 6);
  pPreviewStackedWnd->resize(box.size());
  aspectMode_ = mode;
  return true;
}

void PreviewWndContainer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  AdjustPreviewArea(aspectMode_);
  UpdateSliderGeometry();
  if (subtitleInput_ && subtitleInput_->isVisible() && editedSubtitle_ >= 0)
    subtitleInput_->EditSubtitle(editedSubtitle_);
}

bool PreviewWndContainer::On_SubtitlePropertyChanged(int index) {
  if (subtitleInput_ && subtitleInput_->isVisible()) {
    subtitleInput_->EditSubtitle(index);
    editedSubtitle_ = index;
  }
  return true;
}

bool PreviewWndContainer::On_ShowSubtitleEditWnd(int index) {
  if (!model_->Engine()) return false;
  if (fileMode_) {
    filePlayer_.Stop();
    filePlayer_.Close();
  }
  const int status = model_->PlayStatus();
  if (status == EditOperator::kStopped) return false;
  if (status == EditOperator::kPlaying && !model_->Pause()) return false;
  unsigned int w = 0, h = 0;
  model_->PictureSize(&w, &h);
  if (w == 0 || w >= 10000 || h == 0 || h >= 10000) return false;
  uint32_t wantedWidth = w, wantedHeight = h;
  uint32_t needed = w * h * 3 / 2;
  if (w >= 1920 || h >= 1080) {
    wantedHeight = 720;
    wantedWidth = static_cast<uint32_t>(720.0 * w / h);
    needed = wantedWidth * 720 * 3 / 2;
  }
  if (frameBuffer_ && frameCapacity_ < needed) {
    free(frameBuffer_);
    frameBuffer_ = nullptr;
    frameCapacity_ = 0;
  }
  if (!frameBuffer_) {
    frameBuffer_ = static_cast<uint8_t*>(malloc(needed));
    if (!frameBuffer_) return false;
    frameCapacity_ = needed;
  }
  KST_JPEG_PARAM request{};
  request.buffer = frameBuffer_;
  request.capacity = frameCapacity_;
  request.width = static_cast<int16_t>(wantedWidth);
  request.height = static_cast<int16_t>(wantedHeight);
  if (!model_->GrabPicture(&request)) return false;
  // The picture is the JPEG the engine wrote, not the whole buffer.
  subtitleInput_->SetBkg(reinterpret_cast<const char*>(frameBuffer_), static_cast<int>(request.length));
  pPreviewStackedWnd->setCurrentWidget(subtitleInput_);
  subtitleInput_->EditSubtitle(index);
  editedSubtitle_ = index;
  return true;
}

void PreviewWndContainer::mouseDoubleClickEvent(QMouseEvent* event) {
  QWidget::mouseDoubleClickEvent(event);
  if (pPreviewStackedWnd->currentWidget() != pKSTPlayWnd || !pPreviewStackedWnd->frameGeometry().contains(event->pos()))
    return;
  KST_PLAY_POSITION position{};
  if (!model_->PlayPosition(&position)) return;
  const uint32_t t = position.time / 1000;
  const QList<SliceInfo> subtitles = model_->Slices(TimelineModel::kSubtitleTrack);
  for (int i = 0; i < subtitles.size(); ++i) {
    const SliceInfo& info = subtitles[i];
    if (t < info.nGlobalStartTime || t > info.nGlobalStartTime + info.nSliceTimeLen) continue;
    QRect rect;
    if (!subtitleInput_->GetSubtitleRect(i, &rect)) continue;
    const QRect here(subtitleInput_->mapTo(this, rect.topLeft()), rect.size());
    if (here.contains(event->pos())) On_ShowSubtitleEditWnd(i);
  }
}

bool PreviewWndContainer::On_SubtitleInputCompleted(QString text) {
  // Return and the loss of focus that hiding the input brings both end the
  // input: the first one hands the text on, once.
  if (!pPreviewStackedWnd || editedSubtitle_ < 0) return false;
  const int index = editedSubtitle_;
  editedSubtitle_ = -1;
  pPreviewStackedWnd->setCurrentWidget(pKSTPlayWnd);
  emit Sig_AddSubtitleFinished(index, text);
  return true;
}
