// What the media probe reports of a file: its container and the streams it
// holds, in the media layer's own record. Each deliverable puts it into its
// exported record at its own API.
#ifndef MEDIA_CONTAINER_MEDIA_INFO_H
#define MEDIA_CONTAINER_MEDIA_INFO_H

#include <cstdint>

namespace media {

constexpr int kMediaInfoMaxStreams = 8;

struct MediaVideoInfo {
  uint32_t codec = 0;      // formats::CodecCode; 0 unknown
  uint16_t width = 0;      // pixels of the decoded picture; 0 when the container does not tell
  uint16_t height = 0;
  float frameRate = 0;     // frames per second, rounded to a nominal rate; 30 when the container
                           // gives no duration
  uint16_t rotation = 0;   // clockwise display turn: 0, 90, 180 or 270
  uint32_t duration = 0;   // ms; 0 when the container does not tell
  uint32_t frames = 0;     // 0 when the container does not tell
};

struct MediaAudioInfo {
  uint32_t codec = 0;      // formats::CodecCode
  uint16_t channels = 0;
  uint16_t bitsPerSample = 0;
  uint32_t sampleRate = 0; // Hz
  uint32_t bitRate = 0;    // in the container's unit
  uint32_t duration = 0;   // ms; 0 when the container does not tell
};

struct MediaInfo {
  uint32_t container = 0;  // formats::ContainerCode
  uint32_t videoCount = 0;
  uint32_t audioCount = 0;
  // An MP4 file that ends before the samples its index lists: the counts and
  // durations cover only the samples wholly inside it.
  bool cutShort = false;
  MediaVideoInfo video[kMediaInfoMaxStreams];
  MediaAudioInfo audio[kMediaInfoMaxStreams];
};

}  // namespace media

#endif  // MEDIA_CONTAINER_MEDIA_INFO_H
