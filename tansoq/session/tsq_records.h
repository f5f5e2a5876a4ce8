// Tansoq's internal result codes, the fixed mapping onto the interface codes,
// and the checks and completions of the interface records that every session
// applies the same way.
#ifndef TANSOQ_SESSION_TSQ_RECORDS_H
#define TANSOQ_SESSION_TSQ_RECORDS_H

#include <cstddef>
#include <cstdint>

#include "tansoq.h"

// Result codes of the components (splitters, decoders, encoders, muxers,
// reader, queues). 0 is success.
typedef uint32_t TsqResult;
enum : uint32_t {
  TSQ_IE_OK = 0,
  TSQ_IE_BAD_ARG = 0x80000001u,
  TSQ_IE_MORE_DATA = 0x80000002u,
  TSQ_IE_NO_MEMORY = 0x80000003u,
  TSQ_IE_FULL = 0x80000004u,
  TSQ_IE_UNSUPPORTED = 0x80000005u,
  TSQ_IE_STREAM = 0x80000006u,
  TSQ_IE_NOT_READY = 0x80000007u,
  TSQ_IE_OPEN_FILE = 0x80000008u,
  TSQ_IE_DEMUX = 0x80000009u,
  TSQ_IE_NO_DECODER = 0x8000000Au,
  TSQ_IE_RESIZE = 0x8000000Bu,
  TSQ_IE_PROCESS = 0x8000000Cu,
  TSQ_IE_NO_MUXER = 0x8000000Du,
  TSQ_IE_NO_SPACE = 0x8000000Eu,       // a write found no room (ENOSPC, EDQUOT, EFBIG)
  TSQ_IE_WRITE_DENIED = 0x8000000Fu,   // a write or a new file was not permitted (EACCES, EPERM, EROFS)
};

// The interface code for a component's code (anything unlisted is TSQ_E_OTHER).
uint32_t TsqMapInternalCode(uint32_t internal);

// The option a session works with: a null option gives {mode 1, quality 60};
// a mode above 1 or a quality outside 1..100 gives TSQ_E_ARGUMENT; a quality of
// 80 or more is stored as 79.
uint32_t TsqNormaliseTargetOption(const TsqTargetOption* in, TsqTargetOption* out);

// Folds the aliases of a target: formats 32 and 33 become 5, video codecs
// 0x811 and 0x813 become 0x812.
void TsqNormaliseTargetCodes(TsqMediaInfo* target);

// Checks one raw frame record: TSQ_OK with *end set for the end mark {null,
// 0xFFFFFFFF}; TSQ_E_ARGUMENT for any other null data or a length under 16.
uint32_t TsqCheckFrameData(const TsqFrameData* frame, bool* end);

// The 40-byte media header of a target (audio fields zero without audio).
void TsqBuildMediaHeader(const TsqMediaInfo* target, TsqMediaHeader* out);

// The picture sizes a target takes: a width of 96..3296 and a height of
// 64..2480, each a multiple of 8 when the caller names it. A size taken from
// the source must lie in the same ranges; it is rounded down to multiples of
// 8.
constexpr uint32_t kTsqMinWidth = 96, kTsqMaxWidth = 3296;
constexpr uint32_t kTsqMinHeight = 64, kTsqMaxHeight = 2480;
inline bool TsqWidthInRange(uint32_t w) { return w >= kTsqMinWidth && w <= kTsqMaxWidth; }
inline bool TsqHeightInRange(uint32_t h) { return h >= kTsqMinHeight && h <= kTsqMaxHeight; }

// The RTP payload type that carries a codec.
uint32_t TsqRtpPayloadType(uint32_t codec);

// ---------------------------------------------------------------------------
// TsqFrameHeader (28 bytes): stored in a frame-queue slot next to the frame.
struct TsqFrameHeader {
  uint32_t streamIndex;      // 0 video, 1 audio
  uint32_t streamType;       // TSQ_STREAM_RAW_VIDEO, TSQ_STREAM_RAW_AUDIO or a codec id
  uint32_t timeStamp;        // ms
  uint16_t widthOrChannels;  // raw video: target width rounded down to 8
  uint16_t heightOrBits;     // raw video: target height rounded down to 8
  union {
    float frameRate;      // video
    uint32_t sampleRate;  // audio
  } rate;
  uint32_t frameTypeOrBitrate;
  uint32_t extra;
};
static_assert(sizeof(TsqFrameHeader) == 28, "TsqFrameHeader is 28 bytes");

// TsqMuxFrame (88 bytes): one encoded frame on its way to a muxer.
struct TsqMuxFrame {
  uint32_t streamKey;      // 0 video, 1 audio
  uint32_t muxerKey;
  uint32_t systemFormat;
  uint32_t videoCodec;
  uint32_t audioCodec;
  uint32_t privateCodec;
  uint32_t frameType;
  uint32_t timeStamp;      // ms
  uint32_t frameNumber;    // per stream, from 0
  uint16_t captureTime[8]; // year, month, day of week, day, hour, minute, second, ms
  uint16_t width;
  uint16_t height;
  float frameRate;
  uint16_t videoFlag;
  uint16_t reorderFlag;    // MP4: 1 when the video encoder may produce B frames
  uint16_t thirdVideoFlag;
  // 1 when both streams are timed on the source's clock (a coded source):
  // a sound frame's time is its place in the sound after the sound's start,
  // and a file muxer keeps where each stream starts against the other. 0
  // (raw frames): the pictures carry the caller's times, the sound frames
  // their place in the sound from 0, and each stream starts with the movie.
  uint16_t sourceClock;
  uint16_t channels;
  uint16_t bitsPerSample;
  uint32_t sampleRate;
  uint32_t bitrate;
  // Audio frames from an encoder with a start-up delay: samples of the delay in
  // front of the sound (the same on every frame of the stream), and samples of
  // silence that this frame's input was padded with at the end of the sound.
  // The MP4 muxer hides both behind an edit list.
  uint32_t audioDelay;
  uint32_t audioPadding;
};
static_assert(sizeof(TsqMuxFrame) == 88, "TsqMuxFrame is 88 bytes");
static_assert(offsetof(TsqMuxFrame, captureTime) == 36, "TsqMuxFrame layout");
static_assert(offsetof(TsqMuxFrame, width) == 52, "TsqMuxFrame layout");
static_assert(offsetof(TsqMuxFrame, videoFlag) == 60, "TsqMuxFrame layout");
static_assert(offsetof(TsqMuxFrame, channels) == 68, "TsqMuxFrame layout");
static_assert(offsetof(TsqMuxFrame, audioDelay) == 80, "TsqMuxFrame layout");

#endif  // TANSOQ_SESSION_TSQ_RECORDS_H
