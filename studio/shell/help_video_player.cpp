#include "help_video_player.h"

#include <utility>

namespace {

HelpVideoPlayer::Factory& CurrentFactory() {
  static HelpVideoPlayer::Factory factory;
  return factory;
}

}  // namespace

void HelpVideoPlayer::SetFactory(Factory factory) { CurrentFactory() = std::move(factory); }

std::unique_ptr<HelpVideoPlayer> HelpVideoPlayer::Create() {
  if (CurrentFactory()) {
    if (std::unique_ptr<HelpVideoPlayer> player = CurrentFactory()()) return player;
  }
  return std::make_unique<HelpVideoPlayer>();
}
