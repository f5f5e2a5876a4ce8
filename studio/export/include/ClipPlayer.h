// The file player the export page (opening and closing clip preview) and the
// cover preview dialog (file mode) play through. It has the operations of the
// workshop's file player with the same meaning; until a factory is installed
// (SetFactory) every player is a plain ClipPlayer, which behaves like the
// file player with no current controller: queries answer 0 and actions fail.
#ifndef STUDIO_CLIPPLAYER_H
#define STUDIO_CLIPPLAYER_H

#include <QObject>
#include <QString>

#include <functional>

class ClipPlayer : public QObject {
  Q_OBJECT

 public:
  // Play status values.
  enum Status { kClosed = 0, kPlaying = 1, kPaused = 2, kStopped = 3, kOpened = 4, kEnded = 5 };
  // File kinds of OpenWithType.
  enum Kind { kVideo = 1, kAudio = 2 };

  using Factory = std::function<ClipPlayer*(QObject* parent)>;
  // The maker of every player made afterwards; an empty factory goes back to
  // the plain player. GUI thread.
  static void SetFactory(Factory factory);
  // A new player owned by parent.
  static ClipPlayer* Make(QObject* parent);

  explicit ClipPlayer(QObject* parent = nullptr);

  virtual bool Init();
  virtual bool OpenWithType(const QString& path, int kind);
  // Plays the open file into the native window (or resumes a paused one).
  virtual bool Play(void* window);
  virtual bool Pause();
  virtual bool Stop();
  virtual bool Close();
  virtual int GetPlayStatus();
  // Played time and the file's length, whole seconds.
  virtual int GetPlayedTime();
  virtual int GetFileTime();
  // Seeks to the second.
  virtual bool SetPlayedTimeEx(int seconds);

 signals:
  // The status changed; the end of a file comes from the player's own thread.
  void Sig_PlayStatusChange();
};

#endif  // STUDIO_CLIPPLAYER_H
