// The one object through which a window plays a single media file: it holds
// the video controller and the music controller and forwards every operation
// to the one chosen by the kind of the file last opened (1 video, 2 music).
// It never keeps a status or path of its own; without a current controller
// it answers 0, -1 (controller type), an empty path or false. The operations
// of FrameOrlenkBase reach the video controller only while it is current:
// with music current they are not supported (false or 0, nothing written).
//
// The music controller plays through the music player library, which is
// built apart from the workshop: the program installs a factory for it with
// SetAudioControllerFactory before the first proxy is made. Without one,
// music files are not available: OpenWithType with kind 2 closes the current
// file and returns false.
#ifndef STUDIO_ORLENKPROXY_H
#define STUDIO_ORLENKPROXY_H

#include <memory>

#include "OrlenkBase.h"
#include "VideoOrlenk.h"

class OrlenkProxy : public FrameOrlenkBase {
  Q_OBJECT

 public:
  // Makes a new music controller (owned by the proxy), or null.
  using AudioControllerFactory = OrlenkBase* (*)();
  // The one place where the music controller is wired in; null removes it.
  // Proxies made afterwards use it. GUI thread.
  static void SetAudioControllerFactory(AudioControllerFactory factory);

  OrlenkProxy();
  // Destroys the music controller, then the video controller; releases
  // nothing of the libraries (the holder calls Release first).
  ~OrlenkProxy() override;

  // Closes the current file, makes the controller of kind current (1 video,
  // 2 music; any other kind keeps the current one) and opens path with it.
  bool OpenWithType(QString path, int kind);

  int GetPlayStatus() override;
  int GetCtrlType() override;
  // Initialises both controllers and forwards their status signals.
  bool Init() override;
  // Closes the file and releases both controllers; the current one stays chosen.
  bool Release() override;
  // OpenWithType with kind 1.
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
  bool SetRegion(int x, int y, int width, int height) override;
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

  VideoOrlenk* VideoController() { return &video_; }
  // Null when no music controller is wired in.
  OrlenkBase* AudioController() { return audio_.get(); }

 private:
  VideoOrlenk video_;
  std::unique_ptr<OrlenkBase> audio_;
  OrlenkBase* current_ = nullptr;

  // The video controller when it is current, else null.
  VideoOrlenk* Frames() { return current_ == &video_ ? &video_ : nullptr; }
};

#endif  // STUDIO_ORLENKPROXY_H
