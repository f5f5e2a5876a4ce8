#include "core/grv_media_info.h"

namespace gorvel {

void ToGrvMediaInfo(const media::MediaInfo& info, GRV_MEDIA_INFOR* out) {
  static_assert(media::kMediaInfoMaxStreams == sizeof(out->video) / sizeof(out->video[0]) &&
                    media::kMediaInfoMaxStreams == sizeof(out->audio) / sizeof(out->audio[0]),
                "one stream limit for the media record and GRV_MEDIA_INFOR");
  out->container = info.container;
  out->videoCount = info.videoCount;
  for (uint32_t i = 0; i < info.videoCount && i < media::kMediaInfoMaxStreams; ++i) {
    const media::MediaVideoInfo& v = info.video[i];
    GRV_VIDEO_STREAM_INFOR& o = out->video[i];
    o.codec = v.codec;
    o.width = v.width;
    o.height = v.height;
    o.frameRate = v.frameRate;
    o.reserved1 = 0;
    o.rotation = v.rotation;
    o.duration = v.duration;
    o.frames = v.frames;
  }
  // A clip cut short says so on its video stream.
  if (info.cutShort && info.videoCount) out->video[0].reserved1 = GRV_VIDEO_CUT_SHORT;
  out->audioCount = info.audioCount;
  for (uint32_t i = 0; i < info.audioCount && i < media::kMediaInfoMaxStreams; ++i) {
    const media::MediaAudioInfo& a = info.audio[i];
    GRV_AUDIO_STREAM_INFOR& o = out->audio[i];
    o.codec = a.codec;
    o.channels = a.channels;
    o.bitsPerSample = a.bitsPerSample;
    o.sampleRate = a.sampleRate;
    o.bitRate = a.bitRate;
    o.present = 1;
    o.reserved1 = 0;
    o.duration = a.duration;
  }
  out->privateCount = 0;
}

}  // namespace gorvel
