#include "AudioOrlenk.h"

#include "CommonHelper.h"
#include "log_printf.h"
#include "quomp.h"

AudioOrlenk::AudioOrlenk() = default;

AudioOrlenk::~AudioOrlenk() { Release(); }

int AudioOrlenk::GetPlayStatus() { return m_nPlayStatus; }

int AudioOrlenk::GetCtrlType() { return kAudioCtrl; }

bool AudioOrlenk::Init() {
  Release();
  if (QUOMP_CreateQuompHandle(&m_hPlayer) != QUOMP_OK) {
    m_hPlayer = nullptr;
    return false;
  }
  const QByteArray folder = CommonHelper::GetUserTempPath().toUtf8();
  if (QUOMP_SetTempFilePath(m_hPlayer, folder.constData()) != QUOMP_OK) {
    // A refused folder destroyed the player.
    m_hPlayer = nullptr;
    return false;
  }
  return QUOMP_RegisterPlayEndCallback(m_hPlayer, &AudioOrlenk::OnPlayEnd, this) == QUOMP_OK;
}

bool AudioOrlenk::Release() {
  if (m_hPlayer) {
    // Joins the play thread: no end report comes after this.
    QUOMP_ReleaseQuompHandle(m_hPlayer);
    m_hPlayer = nullptr;
  }
  return true;
}

bool AudioOrlenk::Open(QString path) {
  if (!m_hPlayer) return false;
  Close();
  if (!m_hPlayer) return false;
  const QByteArray bytes = path.toUtf8();
  if (QUOMP_OpenFile(m_hPlayer, bytes.constData()) != QUOMP_OK) {
    // A failed open destroyed the player: a new one takes its place at once,
    // so one damaged file does not silence the music for the rest of the
    // session. The status stays as Close left it.
    m_hPlayer = nullptr;
    Init();
    return false;
  }
  m_strFilePath = path;
  m_nPlayStatus = kOpened;
  return true;
}

bool AudioOrlenk::Close() {
  if (!m_hPlayer) return false;
  if (QUOMP_CloseFile(m_hPlayer) != QUOMP_OK) return false;
  if (!Init()) return false;
  m_strFilePath.clear();
  m_nPlayStatus = kClosed;
  emit Sig_PlayStatusChange();
  return true;
}

QString AudioOrlenk::GetFilePath() { return m_strFilePath; }

bool AudioOrlenk::Play(void*) {
  if (!m_hPlayer) return false;
  // Playing on at the end of the music reports the end again on the play
  // thread, possibly before QUOMP_StartPlay returns: the status is stored
  // first, so that report is not overwritten.
  const int32_t before = m_nPlayStatus.exchange(kPlaying);
  if (QUOMP_StartPlay(m_hPlayer) != QUOMP_OK) {
    m_nPlayStatus = before;
    return false;
  }
  emit Sig_PlayStatusChange();
  return true;
}

bool AudioOrlenk::Pause() {
  if (!m_hPlayer || QUOMP_PausePlay(m_hPlayer) != QUOMP_OK) return false;
  m_nPlayStatus = kPaused;
  emit Sig_PlayStatusChange();
  return true;
}

bool AudioOrlenk::Stop() {
  if (!m_hPlayer || QUOMP_StopPlay(m_hPlayer) != QUOMP_OK) return false;
  m_nPlayStatus = kStopped;
  emit Sig_PlayStatusChange();
  return true;
}

int AudioOrlenk::GetPlayedTime() {
  int seconds = 0;
  if (!m_hPlayer || QUOMP_GetLocation(m_hPlayer, &seconds) != QUOMP_OK) return 0;
  return seconds;
}

int AudioOrlenk::GetFileTime() {
  int seconds = 0;
  if (!m_hPlayer || QUOMP_GetTotalTime(m_hPlayer, &seconds) != QUOMP_OK) return 0;
  return seconds;
}

bool AudioOrlenk::SetPlayedTimeEx(int seconds) {
  return m_hPlayer && QUOMP_SetLocation(m_hPlayer, static_cast<unsigned>(seconds)) == QUOMP_OK;
}

void AudioOrlenk::PlayFileEnd() {
  NS_LOG_INFO("文件播放结束");
  m_nPlayStatus = kEnded;
  emit Sig_PlayStatusChange();
}

int AudioOrlenk::OnPlayEnd(void* user, unsigned) {
  if (user) static_cast<AudioOrlenk*>(user)->PlayFileEnd();
  return 0;
}
