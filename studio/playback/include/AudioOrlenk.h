// The playback controller of music: plays MP3 files through the music player
// library Quomp. Every file gets a player of its own (closing or opening a
// file replaces the player), whose PCM files go into the user's temporary
// folder. Music has no picture: the controller serves OrlenkBase alone (no
// frames, pictures, speed or volume of its own; the music plays at the
// output's own volume).
//
// A failed folder or open makes Quomp destroy its player. After a failed open
// the controller makes a new player at once (the next file opens as usual);
// after a failed folder (Init) it forgets the handle and refuses every
// operation until the next Init.
//
// Threads: every operation runs on the GUI thread and blocks for as long as
// Quomp's call takes (Open for the whole decode). The end of the music comes
// on the player's play thread: it stores status kEnded and emits
// Sig_PlayStatusChange, once each time playing reaches the end.
#ifndef STUDIO_AUDIOORLENK_H
#define STUDIO_AUDIOORLENK_H

#include "OrlenkBase.h"

struct QUOMP_Player;  // the player behind Quomp's QUOMP_HANDLE

class AudioOrlenk : public OrlenkBase {
  Q_OBJECT

 public:
  AudioOrlenk();
  // Releases a player still held, so no play thread outlives the controller.
  ~AudioOrlenk() override;

  int GetPlayStatus() override;
  int GetCtrlType() override;
  // Releases the player held and makes a new one that writes into the user's
  // temporary folder and reports the end of the music here.
  bool Init() override;
  bool Release() override;
  // Replaces the player (through Close) and decodes the whole file into it.
  bool Open(QString path) override;
  // Closes the file and replaces the player; true also without a file.
  bool Close() override;
  QString GetFilePath() override;
  // The window is not used.
  bool Play(void* window) override;
  bool Pause() override;
  // Holds playing like Pause: a following Play goes on at the same place.
  bool Stop() override;
  int GetPlayedTime() override;
  int GetFileTime() override;
  bool SetPlayedTimeEx(int seconds) override;

  // The end of the music, reached from the play thread: status kEnded, signal.
  void PlayFileEnd();

 private:
  // Quomp's play-end callback; user is the controller.
  static int OnPlayEnd(void* user, unsigned reason);

  // The Quomp player; null before Init, after Release and after a failure
  // that destroyed it.
  QUOMP_Player* m_hPlayer = nullptr;
};

#endif  // STUDIO_AUDIOORLENK_H
