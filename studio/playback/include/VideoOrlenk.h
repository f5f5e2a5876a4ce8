// The playback controller of video files: drives one port of the file player
// Orlenk (orlenk.h), which decodes, draws and sounds the file itself, and
// turns its answers into the play status and Sig_PlayStatusChange.
//
// A file the player refuses leaves the controller's port held and usable
// (the player keeps a port through a failed open): the next Open uses it
// again and Release gives it back.
#ifndef STUDIO_VIDEOORLENK_H
#define STUDIO_VIDEOORLENK_H

#include <cstdint>

#include "OrlenkBase.h"
#include "orlenk.h"

class VideoOrlenk : public FrameOrlenkBase {
  Q_OBJECT

 public:
  VideoOrlenk();
  // Gives back a port still held (the holder normally calls Release first),
  // so that no callback of the player can reach a destroyed controller.
  ~VideoOrlenk() override;

  int GetPlayStatus() override;
  int GetCtrlType() override;
  bool Init() override;
  bool Release() override;
  bool Open(QString path) override;
  bool Close() override;
  QString GetFilePath() override;
  bool Play(void* window) override;
  bool ReversePlay() override;
  bool Pause() override;
  bool Stop() override;
  bool Fast() override;
  bool Slow() override;
  bool GotoFirstFrame() override;
  bool GotoLastFrame() override;
  bool OneByOne() override;
  bool OneByOneBack() override;
  bool SetVolume(bool soundOn, uint16_t volume) override;
  int GetVolume() override;
  bool SetRegion(int, int, int, int) override;
  int GetPlayedTime() override;
  int GetPlayedTimeEx() override;
  int GetCurrentFrameNum() override;
  int GetFileTime() override;
  int GetFileTotalFrames() override;
  bool SetCurrentFrameNum(int frame) override;
  bool SetPlayedTimeEx(int seconds) override;
  bool RefreshPlay() override;
  bool GetPictureSize(int* width, int* height) override;
  bool GetJPEG(unsigned char* buffer, unsigned size, unsigned* jpegSize) override;
  bool GetSnapPictureSize(int* width, int* height) override;
  bool SetDecodeFrameType(int type) override;

  // The player reached the end of the file (on a player thread): status
  // kEnded and the signal.
  void PlayFileEnd();

  // The player port, -1 when none is held.
  int32_t Port() const { return m_nPort; }

  // The player's callbacks; user is the controller.
  static void OnFileRefDone(int32_t port, void* user);
  static void OnFileEnd(int32_t port, void* user);
  static void OnDisplay(PEMBA_DISPLAY_INFO* info);

 private:
  bool HasPort() const { return m_nPort >= 0; }

  int32_t m_nPort = -1;
  int32_t m_nSoundState = -1;  // -1 not known, 0 off, 1 on
};

#endif  // STUDIO_VIDEOORLENK_H
