#include "OrlenkProxy.h"

#include "log_printf.h"

namespace {

OrlenkProxy::AudioControllerFactory g_audioFactory = nullptr;

}  // namespace

void OrlenkProxy::SetAudioControllerFactory(AudioControllerFactory factory) { g_audioFactory = factory; }

OrlenkProxy::OrlenkProxy() : audio_(g_audioFactory ? g_audioFactory() : nullptr) {}

OrlenkProxy::~OrlenkProxy() { audio_.reset(); }

bool OrlenkProxy::OpenWithType(QString path, int kind) {
  Close();
  if (kind == kVideoCtrl) {
    current_ = &video_;
  } else if (kind == kAudioCtrl) {
    if (!audio_) {
      NS_LOG_INFO("music playback is not available: no music controller");
      return false;
    }
    current_ = audio_.get();
  }
  // Another kind on a proxy that never opened anything has no controller to use.
  return current_ && current_->Open(path);
}

int OrlenkProxy::GetPlayStatus() { return current_ ? current_->GetPlayStatus() : 0; }

int OrlenkProxy::GetCtrlType() { return current_ ? current_->GetCtrlType() : -1; }

bool OrlenkProxy::Init() {
  video_.Init();
  if (audio_) audio_->Init();
  connect(&video_, &OrlenkBase::Sig_PlayStatusChange, this, &OrlenkBase::Sig_PlayStatusChange,
          Qt::UniqueConnection);
  if (audio_)
    connect(audio_.get(), &OrlenkBase::Sig_PlayStatusChange, this, &OrlenkBase::Sig_PlayStatusChange,
            Qt::UniqueConnection);
  return true;
}

bool OrlenkProxy::Release() {
  Close();
  video_.Release();
  if (audio_) audio_->Release();
  return true;
}

bool OrlenkProxy::Open(QString path) { return OpenWithType(path, kVideoCtrl); }

bool OrlenkProxy::Close() { return current_ && current_->Close(); }

QString OrlenkProxy::GetFilePath() { return current_ ? current_->GetFilePath() : QString(); }

bool OrlenkProxy::Play(void* window) { return current_ && current_->Play(window); }

bool OrlenkProxy::ReversePlay() { return current_ && current_->ReversePlay(); }

bool OrlenkProxy::Pause() { return current_ && current_->Pause(); }

bool OrlenkProxy::Stop() { return current_ && current_->Stop(); }

bool OrlenkProxy::Fast() { return current_ && current_->Fast(); }

bool OrlenkProxy::Slow() { return current_ && current_->Slow(); }

bool OrlenkProxy::GotoFirstFrame() { return current_ && current_->GotoFirstFrame(); }

bool OrlenkProxy::GotoLastFrame() { return current_ && current_->GotoLastFrame(); }

bool OrlenkProxy::OneByOne() { return current_ && current_->OneByOne(); }

bool OrlenkProxy::OneByOneBack() { return current_ && current_->OneByOneBack(); }

bool OrlenkProxy::SetVolume(bool soundOn, uint16_t volume) { return current_ && current_->SetVolume(soundOn, volume); }

int OrlenkProxy::GetVolume() { return current_ ? current_->GetVolume() : 0; }

bool OrlenkProxy::SetRegion(int x, int y, int width, int height) {
  return current_ && current_->SetRegion(x, y, width, height);
}

int OrlenkProxy::GetPlayedTime() { return current_ ? current_->GetPlayedTime() : 0; }

int OrlenkProxy::GetPlayedTimeEx() { return current_ ? current_->GetPlayedTimeEx() : 0; }

int OrlenkProxy::GetCurrentFrameNum() { return current_ ? current_->GetCurrentFrameNum() : 0; }

int OrlenkProxy::GetFileTime() { return current_ ? current_->GetFileTime() : 0; }

int OrlenkProxy::GetFileTotalFrames() { return current_ ? current_->GetFileTotalFrames() : 0; }

bool OrlenkProxy::SetCurrentFrameNum(int frame) { return current_ && current_->SetCurrentFrameNum(frame); }

bool OrlenkProxy::SetPlayedTimeEx(int seconds) { return current_ && current_->SetPlayedTimeEx(seconds); }

bool OrlenkProxy::RefreshPlay() { return current_ && current_->RefreshPlay(); }

bool OrlenkProxy::GetPictureSize(int* width, int* height) {
  return current_ && current_->GetPictureSize(width, height);
}

bool OrlenkProxy::GetJPEG(unsigned char* buffer, unsigned size, unsigned* jpegSize) {
  return current_ && current_->GetJPEG(buffer, size, jpegSize);
}

bool OrlenkProxy::GetSnapPictureSize(int* width, int* height) {
  return current_ && current_->GetSnapPictureSize(width, height);
}

bool OrlenkProxy::SetDecodeFrameType(int type) { return current_ && current_->SetDecodeFrameType(type); }
