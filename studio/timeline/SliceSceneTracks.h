// Geometry of the timeline scene's tracks, shared by the scene's layout,
// editing and mouse code.
#ifndef STUDIO_SLICESCENETRACKS_H
#define STUDIO_SLICESCENETRACKS_H

#include "SliceItemBase.h"
#include "SliceScene.h"

namespace slice_scene {

// Band rectangles (y, height) and item rows of the tracks.
inline constexpr double kVideoBandY = 24, kVideoBandH = 59, kVideoRowY = 28;
inline constexpr double kMusicBandY = 93, kMusicBandH = 34, kMusicRowY = 98;
inline constexpr double kSubtitleBandY = 137, kSubtitleBandH = 34, kSubtitleRowY = 142;
// Room after the content: the scene keeps this much beyond its last item.
inline constexpr double kTrailingRoom = 170;
inline constexpr int kTracks[] = {SliceScene::kVideoTrack, SliceScene::kMusicTrack, SliceScene::kSubtitleTrack};
// Length of a new subtitle with nothing after it, seconds.
inline constexpr uint32_t kNewSubtitleLen = 50;

inline bool IsFrontTail(SliceItemBase* item, uint32_t type) {
  return item && item->GetSliceInfo().nVideoFrontTailType == type;
}

}  // namespace slice_scene

#endif  // STUDIO_SLICESCENETRACKS_H
