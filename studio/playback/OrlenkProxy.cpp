/*
 * Routes playback calls to one of two controllers through current_, which starts null and is set
 * only in OpenWithType. Operations that music also supports go through current_ itself, while
 * picture, speed and volume operations go through Frames(), which is null unless video is current.
 * Init links both controllers' status signals to the proxy's own, so a receiver connects once,
 * whichever kind plays.
 */
#include "OrlenkProxy.h"

#include "log_printf.h"

namespace {

OrlenkProxy::AudioControllerFactory g_audioFactory = nullptr;

}  // namespace

void OrlenkProxy::SetAudioControllerFactory(AudioControllerFactory factory) { g_audioFactory = factory; }

// The factory is read only here, so audio_ stays null for the whole life of a proxy made without
// one.
OrlenkProxy::OrlenkProxy() : audio_(g_audioFactory ? g_audioFactory() : nullptr) {}

OrlenkProxy::~OrlenkProxy() { audio_.reset(); }

bool OrlenkProxy::OpenWithType(QString path, int kind) {
  // Must run before current_ changes: going from video to music, this closes the video file, which
  // nothing would reach afterwards. The result is ignored because a first open has no controller
  // to close.
  Close();
  if (kind == kVideoCtrl) {
    current_ = &video_;
  } else if (kind == kAudioCtrl) {
    if (!audio_) {
      NS_LOG_INFO("music playback is not available: no music controller");
      // current_ is left alone, so after a video the video controller stays current.
      return false;
    }
    current_ = audio_.get();
  }
  // Another kind on a proxy that never opened anything has no controller to use.
  return current_ && current_->Open(path);
}

// The fallback 0 equals kClosed, so a proxy that never opened anything reads as closed.
int OrlenkProxy::GetPlayStatus() { return current_ ? current_->GetPlayStatus() : 0; }

int OrlenkProxy::GetCtrlType() { return current_ ? current_->GetCtrlType() : -1; }

bool OrlenkProxy::Init() {
  video_.Init();
  if (audio_) audio_->Init();
  // Init may run again, and UniqueConnection keeps a second run from relaying each change twice.
  // An end reported on a library thread is queued to the proxy's thread and emitted again there.
  connect(&video_, &OrlenkBase::Sig_PlayStatusChange, this, &OrlenkBase::Sig_PlayStatusChange,
          Qt::UniqueConnection);
  if (audio_)
    connect(audio_.get(), &OrlenkBase::Sig_PlayStatusChange, this, &OrlenkBase::Sig_PlayStatusChange,
            Qt::UniqueConnection);
  return true;
}

bool OrlenkProxy::Release() {
  // Without a current controller this does nothing, yet both controllers are still released below.
  Close();
  video_.Release();
  if (audio_) audio_->Release();
  return true;
}

bool OrlenkProxy::Open(QString path) { return OpenWithType(path, kVideoCtrl); }

bool OrlenkProxy::Close() { return current_ && current_->Close(); }

QString OrlenkProxy::GetFilePath() { return current_ ? current_->GetFilePath() : QString(); }

bool OrlenkProxy::Play(void* window) { return current_ && current_->Play(window); }

bool OrlenkProxy::ReversePlay() { return Frames() && Frames()->ReversePlay(); }

bool OrlenkProxy::Pause() { return current_ && current_->Pause(); }

bool OrlenkProxy::Stop() { return current_ && current_->Stop(); }

bool OrlenkProxy::Fast() { return Frames() && Frames()->Fast(); }

bool OrlenkProxy::Slow() { return Frames() && Frames()->Slow(); }

bool OrlenkProxy::GotoFirstFrame() { return Frames() && Frames()->GotoFirstFrame(); }

bool OrlenkProxy::GotoLastFrame() { return Frames() && Frames()->GotoLastFrame(); }

bool OrlenkProxy::OneByOne() { return Frames() && Frames()->OneByOne(); }

bool OrlenkProxy::OneByOneBack() { return Frames() && Frames()->OneByOneBack(); }

bool OrlenkProxy::SetVolume(bool soundOn, uint16_t volume) { return Frames() && Frames()->SetVolume(soundOn, volume); }

int OrlenkProxy::GetVolume() { return Frames() ? Frames()->GetVolume() : 0; }

bool OrlenkProxy::SetRegion(int x, int y, int width, int height) {
  return Frames() && Frames()->SetRegion(x, y, width, height);
}

int OrlenkProxy::GetPlayedTime() { return current_ ? current_->GetPlayedTime() : 0; }

int OrlenkProxy::GetPlayedTimeEx() { return Frames() ? Frames()->GetPlayedTimeEx() : 0; }

int OrlenkProxy::GetCurrentFrameNum() { return Frames() ? Frames()->GetCurrentFrameNum() : 0; }

int OrlenkProxy::GetFileTime() { return current_ ? current_->GetFileTime() : 0; }

int OrlenkProxy::GetFileTotalFrames() { return Frames() ? Frames()->GetFileTotalFrames() : 0; }

bool OrlenkProxy::SetCurrentFrameNum(int frame) { return Frames() && Frames()->SetCurrentFrameNum(frame); }

// Takes seconds, although GetPlayedTimeEx answers in milliseconds: a position read there as 2500
// has to be passed here as 2.
bool OrlenkProxy::SetPlayedTimeEx(int seconds) { return current_ && current_->SetPlayedTimeEx(seconds); }

bool OrlenkProxy::RefreshPlay() { return Frames() && Frames()->RefreshPlay(); }

bool OrlenkProxy::GetPictureSize(int* width, int* height) {
  return Frames() && Frames()->GetPictureSize(width, height);
}

bool OrlenkProxy::GetJPEG(unsigned char* buffer, unsigned size, unsigned* jpegSize) {
  return Frames() && Frames()->GetJPEG(buffer, size, jpegSize);
}

bool OrlenkProxy::GetSnapPictureSize(int* width, int* height) {
  return Frames() && Frames()->GetSnapPictureSize(width, height);
}

bool OrlenkProxy::SetDecodeFrameType(int type) { return Frames() && Frames()->SetDecodeFrameType(type); }
