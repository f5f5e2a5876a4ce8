// A file player for the tests: it plays nothing, keeps the status the calls
// give it and notes every call.
#ifndef STUDIO_EXPORT_TESTS_FAKE_CLIP_PLAYER_H
#define STUDIO_EXPORT_TESTS_FAKE_CLIP_PLAYER_H

#include <QStringList>

#include "ClipPlayer.h"

class FakeClipPlayer : public ClipPlayer {
 public:
  // The player made last, and whether OpenWithType succeeds.
  static FakeClipPlayer*& Last() {
    static FakeClipPlayer* last = nullptr;
    return last;
  }
  static bool& Opens() {
    static bool opens = true;
    return opens;
  }
  static void Install() {
    ClipPlayer::SetFactory([](QObject* parent) { return Last() = new FakeClipPlayer(parent); });
  }

  explicit FakeClipPlayer(QObject* parent) : ClipPlayer(parent) {}
  // Like the real players, a player closes itself when it goes, and says so.
  ~FakeClipPlayer() override {
    Set(kClosed);
    if (Last() == this) Last() = nullptr;
  }

  bool OpenWithType(const QString& path, int kind) override {
    calls << QString("open %1 %2").arg(path).arg(kind);
    if (!Opens()) return false;
    status = kOpened;
    return true;
  }
  bool Play(void* window) override {
    calls << QStringLiteral("play");
    if (window == nullptr || status == kClosed) return false;
    return Set(kPlaying);
  }
  bool Pause() override {
    calls << QStringLiteral("pause");
    return Set(kPaused);
  }
  bool Stop() override {
    calls << QStringLiteral("stop");
    return status != kClosed && Set(kStopped);
  }
  bool Close() override {
    calls << QStringLiteral("close");
    return Set(kClosed);
  }
  int GetPlayStatus() override { return status; }
  int GetPlayedTime() override { return played; }
  int GetFileTime() override { return length; }
  bool SetPlayedTimeEx(int seconds) override {
    calls << QString("seek %1").arg(seconds);
    played = seconds;
    return true;
  }
  // The file ends, as the player's thread reports it.
  void End() { Set(kEnded); }

  QStringList calls;
  int status = kClosed;
  int played = 0;
  int length = 0;

 private:
  bool Set(int s) {
    status = s;
    emit Sig_PlayStatusChange();
    return true;
  }
};

#endif  // STUDIO_EXPORT_TESTS_FAKE_CLIP_PLAYER_H
