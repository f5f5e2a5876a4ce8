#include "studio_wiring.h"

#include <QImage>
#include <QPointer>
#include <QString>

#include <memory>

#include "AudioOrlenk.h"
#include "CAppData.h"
#include "CameraMediaServices.h"
#include "CHelpPlayPage.h"
#include "CHelpStopPage.h"
#include "ClipPlayer.h"
#include "EditOperator.h"
#include "OrlenkProxy.h"
#include "PreviewCoverWnd.h"

namespace {

// The export pages' clip player over the workshop's file player: the same
// operations with the same meaning, the proxy's status signal relayed. The
// proxy's player resource is given back when the page drops the player.
class ProxyClipPlayer : public ClipPlayer {
 public:
  explicit ProxyClipPlayer(QObject* parent) : ClipPlayer(parent) {
    connect(&proxy_, &OrlenkBase::Sig_PlayStatusChange, this, &ClipPlayer::Sig_PlayStatusChange);
  }
  ~ProxyClipPlayer() override { proxy_.Release(); }

  bool Init() override { return proxy_.Init(); }
  bool OpenWithType(const QString& path, int kind) override { return proxy_.OpenWithType(path, kind); }
  bool Play(void* window) override { return proxy_.Play(window); }
  bool Pause() override { return proxy_.Pause(); }
  bool Stop() override { return proxy_.Stop(); }
  bool Close() override { return proxy_.Close(); }
  int GetPlayStatus() override { return proxy_.GetPlayStatus(); }
  int GetPlayedTime() override { return proxy_.GetPlayedTime(); }
  int GetFileTime() override { return proxy_.GetFileTime(); }
  bool SetPlayedTimeEx(int seconds) override { return proxy_.SetPlayedTimeEx(seconds); }

 private:
  OrlenkProxy proxy_;
};

// The two enumerations are compared value by value where they meet.
static_assert(int{ClipPlayer::kClosed} == int{OrlenkBase::kClosed} &&
                  int{ClipPlayer::kPlaying} == int{OrlenkBase::kPlaying} &&
                  int{ClipPlayer::kPaused} == int{OrlenkBase::kPaused} &&
                  int{ClipPlayer::kStopped} == int{OrlenkBase::kStopped} &&
                  int{ClipPlayer::kOpened} == int{OrlenkBase::kOpened} &&
                  int{ClipPlayer::kEnded} == int{OrlenkBase::kEnded},
              "the clip player's status values are the file player's");
static_assert(int{ClipPlayer::kVideo} == int{OrlenkBase::kVideoCtrl} &&
                  int{ClipPlayer::kAudio} == int{OrlenkBase::kAudioCtrl},
              "the clip player's file kinds are the file player's");

// The camera pages' services over the program's settings object (its
// thumbnail thread and the stored tips mark) and the file preview dialog.
// The settings object's answers to a thumbnail request become the services'
// notices. Without a settings object nothing is answered.
class ProgramCameraServices : public CameraMediaServices {
 public:
  bool GetMediaPic(const QString& path, QImage* out) override {
    CAppData* settings = CAppData::GetInstance();
    return settings && settings->GetMediaPic(path, out);
  }
  bool RequestMediaPic(const QString& path) override {
    CAppData* settings = CAppData::GetInstance();
    if (!settings) return false;
    if (settings != listened_) {
      // A settings object made again after a release is listened to anew.
      QObject::connect(settings, &CAppData::signalMediaPicReady, Notices(), &CameraMediaNotices::PictureReady);
      QObject::connect(settings, &CAppData::signalMediaPicFailed, Notices(), &CameraMediaNotices::PictureFailed);
      listened_ = settings;
    }
    return settings->RequestMediaPic(path);
  }
  int GetTimelapseTipsStatus() override {
    CAppData* settings = CAppData::GetInstance();
    return settings ? settings->GetTimelapseTipsStatus() : 0;
  }
  void SetTimelapseTipsStatus(int status) override {
    if (CAppData* settings = CAppData::GetInstance()) settings->SetTimelapseTipsStatus(status);
  }
  void PlayVideo(QWidget* parent, const QString& path, const QString& title) override {
    PreviewCoverWnd preview(EditOperator::GetInstance(), parent);
    if (preview.InitPreview(true, path, title)) preview.exec();
  }

 private:
  QPointer<CAppData> listened_;
};

}  // namespace

void WireStudio() {
  OrlenkProxy::SetAudioControllerFactory([]() -> OrlenkBase* { return new AudioOrlenk; });
  CHelpPlayPage::SetPlayerFactory([] { return std::unique_ptr<OrlenkBase>(new OrlenkProxy); });
  CHelpStopPage::SetThumbnailSource(
      [](const QString& path, QImage* out) {
        CAppData* settings = CAppData::GetInstance();
        return settings && settings->GetMediaPic(path, out);
      },
      [](const QString& path) {
        CAppData* settings = CAppData::GetInstance();
        return settings && settings->RequestMediaPic(path);
      });
  ClipPlayer::SetFactory([](QObject* parent) -> ClipPlayer* { return new ProxyClipPlayer(parent); });
  static ProgramCameraServices cameraServices;
  CameraMediaServices::Install(&cameraServices);
}
