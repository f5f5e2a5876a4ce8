// The frame record of the stream demultiplexers (IFileDemux::GetFrame). It
// holds a pointer, so its size follows the platform (sizeof).
#ifndef MEDIA_CONTAINER_DEMUX_FRAME_H
#define MEDIA_CONTAINER_DEMUX_FRAME_H

#include <cstdint>

namespace media {

// DEMUX_FRAME_INFO::type.
constexpr uint32_t kDemuxMediaHeader = 0;
constexpr uint32_t kDemuxFrameI = 0x1000;
constexpr uint32_t kDemuxFrameB = 0x1001;
constexpr uint32_t kDemuxFrameP = 0x1002;
constexpr uint32_t kDemuxAudio = 0x2000;
constexpr uint32_t kDemuxOther = 0x3000;

struct DEMUX_FRAME_INFO {
  uint32_t type;
  const uint8_t* data;  // into the demultiplexer's buffer, valid until its next call
  uint32_t length;
  uint32_t year, month, day, hour, minute, second;  // absolute time of the frame
  uint32_t time;       // presentation time in ms, low 32 bits
  uint32_t frame;      // frame number; 0xFFFFFFFF where none applies
  float frameRate;     // 25.0 for audio; -1.0 where unknown
  uint16_t width;
  uint16_t height;
  uint32_t timeHigh;   // high 32 bits of the time in ms
};

}  // namespace media

#endif  // MEDIA_CONTAINER_DEMUX_FRAME_H
