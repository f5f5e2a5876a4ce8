// The interface of every playback controller: an object that plays one media
// file (a video clip into a native window, or music) through a player
// library and reports its play status. FrameOrlenkBase adds what only a
// player of pictures serves (frames, speed, volume, snapshots); the music
// controller implements OrlenkBase alone. OrlenkProxy forwards to the
// controller chosen by the kind of the file last opened.
//
// Threads: every operation runs on the GUI thread. A controller's end-of-file
// handler runs on a library thread; it only stores the status and emits
// Sig_PlayStatusChange, which reaches GUI receivers queued.
#ifndef STUDIO_ORLENKBASE_H
#define STUDIO_ORLENKBASE_H

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>

class OrlenkBase : public QObject {
  Q_OBJECT

 public:
  // Play status codes.
  enum PlayStatus : int32_t {
    kClosed = 0,   // no file
    kPlaying = 1,  // Play
    kPaused = 2,   // Pause
    kStopped = 3,  // Stop
    kOpened = 4,   // Open, not yet played
    kEnded = 5,    // the library reported the end of the file
  };
  // Controller types of GetCtrlType.
  enum CtrlType : int32_t { kVideoCtrl = 1, kAudioCtrl = 2 };

  OrlenkBase();
  ~OrlenkBase() override;

  // Times are whole seconds unless the name ends in Ex (milliseconds); bool
  // results are true on success.
  virtual int GetPlayStatus() = 0;
  virtual int GetCtrlType() = 0;
  // Acquires the library resource (a player port, a music player).
  virtual bool Init() = 0;
  // Closes the file and gives the resource back.
  virtual bool Release() = 0;
  // Opens the file: status kOpened, no signal.
  virtual bool Open(QString path) = 0;
  // Closes the file: empty path, status kClosed, signal.
  virtual bool Close() = 0;
  virtual QString GetFilePath() = 0;
  // Starts or resumes playing into the native window: status kPlaying, signal.
  virtual bool Play(void* window) = 0;
  virtual bool Pause() = 0;
  virtual bool Stop() = 0;
  virtual int GetPlayedTime() = 0;
  virtual int GetFileTime() = 0;
  // Seeks to the second.
  virtual bool SetPlayedTimeEx(int seconds) = 0;

 signals:
  // After Close, Play, Pause, Stop and the end of the file changed the status.
  bool Sig_PlayStatusChange();

 protected:
  // The status is written by the end-of-file handler on a library thread and
  // read on the GUI thread: single stores and loads.
  std::atomic<int32_t> m_nPlayStatus{kClosed};
  QString m_strFilePath;
};

// A playback controller of files with pictures: steps, speed, frames, the
// display region, the sound volume and snapshots of the shown picture.
class FrameOrlenkBase : public OrlenkBase {
  Q_OBJECT

 public:
  virtual bool ReversePlay() = 0;
  virtual bool Fast() = 0;
  virtual bool Slow() = 0;
  virtual bool GotoFirstFrame() = 0;
  virtual bool GotoLastFrame() = 0;
  virtual bool OneByOne() = 0;
  virtual bool OneByOneBack() = 0;
  // Sound on or off; the volume (0..0xFFFF) counts only when on.
  virtual bool SetVolume(bool soundOn, uint16_t volume) = 0;
  virtual int GetVolume() = 0;
  virtual bool SetRegion(int, int, int, int) = 0;
  virtual int GetPlayedTimeEx() = 0;
  virtual int GetCurrentFrameNum() = 0;
  virtual int GetFileTotalFrames() = 0;
  virtual bool SetCurrentFrameNum(int frame) = 0;
  virtual bool RefreshPlay() = 0;
  virtual bool GetPictureSize(int* width, int* height) = 0;
  // The shown picture as a JPEG into the caller's buffer of size bytes; its
  // length into *jpegSize.
  virtual bool GetJPEG(unsigned char* buffer, unsigned size, unsigned* jpegSize) = 0;
  // The picture size, asked before GetJPEG to size its buffer.
  virtual bool GetSnapPictureSize(int* width, int* height) = 0;
  virtual bool SetDecodeFrameType(int type) = 0;
};

#endif  // STUDIO_ORLENKBASE_H
