// HelpVideoPlayer: what the help tutorial's player page needs of a file
// player: open one video file, play it into a native window, pause, stop,
// seek by seconds, and report its status and times. The calls and status
// values are those of the program's file playback controller, so a
// controller can stand behind it through a thin adapter.
//
// This base class is the player of a program without one: every command
// fails, the status is 0 (closed) and both times are 0. The page gets its
// player from the factory set here; until a factory is set it gets this one.
//
// GUI thread; Sig_PlayStatusChange may be emitted from a player thread (the
// end of the file), so receivers connect queued or automatically.
#ifndef HELP_VIDEO_PLAYER_H
#define HELP_VIDEO_PLAYER_H

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class HelpVideoPlayer : public QObject {
  Q_OBJECT

 public:
  enum Status { kClosed = 0, kPlaying = 1, kPaused = 2, kStopped = 3, kOpened = 4, kEnded = 5 };
  using Factory = std::function<std::unique_ptr<HelpVideoPlayer>()>;

  HelpVideoPlayer() = default;
  ~HelpVideoPlayer() override = default;

  // Replaces the factory (an empty one brings back the player-less default).
  static void SetFactory(Factory factory);
  // A new player from the factory; never null.
  static std::unique_ptr<HelpVideoPlayer> Create();

  virtual bool Init() { return false; }
  virtual bool Open(const QString& /*path*/) { return false; }
  // Plays into the native window (an X11 window id as a pointer-sized value).
  virtual bool Play(void* /*window*/) { return false; }
  virtual bool Pause() { return false; }
  virtual bool Stop() { return false; }
  virtual bool Close() { return false; }
  virtual bool Release() { return false; }
  virtual int GetPlayStatus() { return kClosed; }
  // Seconds played so far.
  virtual int GetPlayedTime() { return 0; }
  // The file's length in whole seconds.
  virtual int GetFileTime() { return 0; }
  // Seeks to the second.
  virtual bool SetPlayedTimeEx(int /*seconds*/) { return false; }

 signals:
  void Sig_PlayStatusChange();
};

#endif  // HELP_VIDEO_PLAYER_H
