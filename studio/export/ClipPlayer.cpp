#include "ClipPlayer.h"

namespace {

ClipPlayer::Factory& InstalledFactory() {
  static ClipPlayer::Factory factory;
  return factory;
}

}  // namespace

void ClipPlayer::SetFactory(Factory factory) { InstalledFactory() = std::move(factory); }

ClipPlayer* ClipPlayer::Make(QObject* parent) {
  if (const Factory& factory = InstalledFactory()) {
    if (ClipPlayer* player = factory(parent)) return player;
  }
  return new ClipPlayer(parent);
}

ClipPlayer::ClipPlayer(QObject* parent) : QObject(parent) {}

bool ClipPlayer::Init() { return true; }
bool ClipPlayer::OpenWithType(const QString&, int) { return false; }
bool ClipPlayer::Play(void*) { return false; }
bool ClipPlayer::Pause() { return false; }
bool ClipPlayer::Stop() { return false; }
bool ClipPlayer::Close() { return false; }
int ClipPlayer::GetPlayStatus() { return kClosed; }
int ClipPlayer::GetPlayedTime() { return 0; }
int ClipPlayer::GetFileTime() { return 0; }
bool ClipPlayer::SetPlayedTimeEx(int) { return false; }
