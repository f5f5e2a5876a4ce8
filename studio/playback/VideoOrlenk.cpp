/*
 * Plays video through a single player port: Init obtains it, Open registers the callbacks and
 * loads the file, and Release closes the file and frees the port. Playing, seeking and picture
 * calls answer false or 0 while no port is held. Status changes are stored before the signal goes
 * out, so a directly connected receiver already reads the new value. m_nSoundState remembers the
 * last accepted sound switch until Close or Stop resets it.
 */
#include "VideoOrlenk.h"

#include "log_printf.h"

VideoOrlenk::VideoOrlenk() = default;

VideoOrlenk::~VideoOrlenk() {
  // Frees the port directly instead of through Release, so destruction emits no status signal.
  if (HasPort()) Pemba_FreePort(m_nPort);
}

int VideoOrlenk::GetPlayStatus() { return m_nPlayStatus; }

int VideoOrlenk::GetCtrlType() { return kVideoCtrl; }

bool VideoOrlenk::Init() {
  // Without this, Pemba_GetPort would overwrite the number of a port still held, and it could no
  // longer be freed.
  if (HasPort()) Release();
  return Pemba_GetPort(&m_nPort) != 0;
}

bool VideoOrlenk::Release() {
  // Comes before the port is freed, since closing needs a valid port. A refused close does not
  // stop the release.
  Close();
  if (Pemba_FreePort(m_nPort)) m_nPort = -1;
  return true;
}

bool VideoOrlenk::Open(QString path) {
  if (!HasPort()) return false;
  // The callbacks are in place before the file is opened, and this comes back to them as user. If
  // a registration or the open is refused, the path and status keep their earlier values.
  if (!Pemba_SetFileRefCallBack(m_nPort, &VideoOrlenk::OnFileRefDone, this)) return false;
  if (!Pemba_SetFileEndCallback(m_nPort, &VideoOrlenk::OnFileEnd, this)) return false;
  if (!Pemba_SetDisplayCallBackEx(m_nPort, &VideoOrlenk::OnDisplay, this)) return false;
  // Kept in a variable because constData() points into it and is used again by the log lines.
  const QByteArray name = path.toUtf8();
  if (!Pemba_OpenFile(m_nPort, name.constData())) {
    NS_LOG_INFO("Pemba_OpenFile Fail GetLastError()=%u", Pemba_GetLastError(m_nPort));
    return false;
  }
  NS_LOG_INFO("打开文件:%s", name.constData());
  m_strFilePath = path;
  m_nPlayStatus = kOpened;
  return true;
}

bool VideoOrlenk::Close() {
  // A refused close changes nothing: path, status and sound state stay, and no signal is sent.
  if (!HasPort() || !Pemba_CloseFile(m_nPort)) return false;
  NS_LOG_INFO("关闭文件");
  m_strFilePath.clear();
  m_nPlayStatus = kClosed;
  emit Sig_PlayStatusChange();
  m_nSoundState = -1;
  return true;
}

QString VideoOrlenk::GetFilePath() { return m_strFilePath; }

bool VideoOrlenk::Play(void* window) {
  if (!HasPort()) return false;
  if (!Pemba_Play(m_nPort, window)) {
    NS_LOG_INFO("Pemba_Play Fail GetLastError()=%u", Pemba_GetLastError(m_nPort));
    return false;
  }
  NS_LOG_INFO("开始播放");
  m_nPlayStatus = kPlaying;
  emit Sig_PlayStatusChange();
  // Runs on each successful Play, also after Pause, so a lower volume set earlier returns to the
  // maximum; set another one after Play returns. A refusal here does not make Play fail.
  SetVolume(true, 0xFFFF);
  return true;
}

bool VideoOrlenk::ReversePlay() { return HasPort() && Pemba_ReversePlay(m_nPort); }

bool VideoOrlenk::Pause() {
  if (!HasPort() || !Pemba_Pause(m_nPort, 1)) return false;
  m_nPlayStatus = kPaused;
  emit Sig_PlayStatusChange();
  return true;
}

bool VideoOrlenk::Stop() {
  if (!HasPort() || !Pemba_Stop(m_nPort)) return false;
  m_nPlayStatus = kStopped;
  // Unknown again, so the SetVolume in the next Play switches the sound on anew. The file stays
  // open and keeps its path.
  m_nSoundState = -1;
  emit Sig_PlayStatusChange();
  return true;
}

bool VideoOrlenk::Fast() { return HasPort() && Pemba_Fast(m_nPort); }

bool VideoOrlenk::Slow() { return HasPort() && Pemba_Slow(m_nPort); }

bool VideoOrlenk::GotoFirstFrame() { return HasPort() && Pemba_SetCurrentFrameNum(m_nPort, 0); }

// Frames count from 0, so a file of 250 pictures seeks to 249.
bool VideoOrlenk::GotoLastFrame() {
  if (!HasPort()) return false;
  // A file without pictures asks for frame -1, which the player refuses.
  return Pemba_SetCurrentFrameNum(m_nPort, static_cast<uint32_t>(GetFileTotalFrames() - 1)) != 0;
}

bool VideoOrlenk::OneByOne() { return HasPort() && Pemba_OneByOne(m_nPort); }

bool VideoOrlenk::OneByOneBack() { return HasPort() && Pemba_OneByOneBack(m_nPort); }

bool VideoOrlenk::SetVolume(bool soundOn, uint16_t volume) {
  if (!HasPort()) return false;
  // The player is asked to switch only when the state is unknown or differs: from -1,
  // SetVolume(true, v) starts the sound and stores 1, and a second such call only sets the volume.
  // The state is stored after the player accepts, so a refused switch is tried again on the next
  // call.
  if (m_nSoundState == -1 || soundOn != (m_nSoundState == 1)) {
    if (soundOn) {
      if (!Pemba_PlaySoundShare(m_nPort)) return false;
      m_nSoundState = 1;
    } else {
      if (!Pemba_StopSoundShare(m_nPort)) return false;
      m_nSoundState = 0;
    }
  }
  if (soundOn && !Pemba_SetVolume(m_nPort, volume)) return false;
  return true;
}

int VideoOrlenk::GetVolume() { return HasPort() ? static_cast<int>(Pemba_GetVolume(m_nPort) & 0xFFFF) : 0; }

bool VideoOrlenk::SetRegion(int, int, int, int) { return HasPort(); }

int VideoOrlenk::GetPlayedTime() { return HasPort() ? static_cast<int>(Pemba_GetPlayedTime(m_nPort)) : 0; }

int VideoOrlenk::GetPlayedTimeEx() { return HasPort() ? static_cast<int>(Pemba_GetPlayedTimeEx(m_nPort)) : 0; }

int VideoOrlenk::GetCurrentFrameNum() {
  return HasPort() ? static_cast<int>(Pemba_GetCurrentFrameNum(m_nPort)) : 0;
}

int VideoOrlenk::GetFileTime() { return HasPort() ? static_cast<int>(Pemba_GetFileTime(m_nPort)) : 0; }

int VideoOrlenk::GetFileTotalFrames() {
  return HasPort() ? static_cast<int>(Pemba_GetFileTotalFrames(m_nPort)) : 0;
}

bool VideoOrlenk::SetCurrentFrameNum(int frame) {
  return HasPort() && Pemba_SetCurrentFrameNum(m_nPort, static_cast<uint32_t>(frame));
}

bool VideoOrlenk::SetPlayedTimeEx(int seconds) {
  // A negative second is no place in the file; the multiplication is done
  // in 64 bits so that a large one is refused instead of wrapping.
  if (!HasPort() || seconds < 0) return false;
  const int64_t ms = int64_t{seconds} * 1000;
  // 4294967 seconds give 4294967000 ms and pass; 4294968 seconds exceed 4294967295 and are
  // refused.
  if (ms > UINT32_MAX) return false;
  return Pemba_SetPlayedTimeEx(m_nPort, static_cast<uint32_t>(ms)) != 0;
}

bool VideoOrlenk::RefreshPlay() { return HasPort() && Pemba_RefreshPlay(m_nPort); }

bool VideoOrlenk::GetPictureSize(int* width, int* height) {
  return HasPort() && Pemba_GetPictureSize(m_nPort, width, height);
}

bool VideoOrlenk::GetJPEG(unsigned char* buffer, unsigned size, unsigned* jpegSize) {
  return HasPort() && Pemba_GetJPEG(m_nPort, buffer, size, jpegSize);
}

bool VideoOrlenk::GetSnapPictureSize(int* width, int* height) {
  return HasPort() && Pemba_GetPictureSize(m_nPort, width, height);
}

bool VideoOrlenk::SetDecodeFrameType(int type) { return HasPort() && Pemba_SetDecodeFrameType(m_nPort, type); }

// Runs off the GUI thread, so it touches only the atomic status; m_strFilePath and m_nSoundState
// have no such protection.
void VideoOrlenk::PlayFileEnd() {
  NS_LOG_INFO("文件播放结束");
  m_nPlayStatus = kEnded;
  emit Sig_PlayStatusChange();
}

void VideoOrlenk::OnFileRefDone(int32_t, void*) {}

void VideoOrlenk::OnFileEnd(int32_t, void* user) {
  if (user) static_cast<VideoOrlenk*>(user)->PlayFileEnd();
}

void VideoOrlenk::OnDisplay(PEMBA_DISPLAY_INFO*) {}
