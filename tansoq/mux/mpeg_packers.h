// The packetisers of the MPEG-2 system streams: PsPacker writes the pack
// headers, system headers, program stream maps and PES packets of a program
// stream, TsPacker the PAT, PMT and the 188-byte packets of a transport
// stream with one program. Both are C-style: the caller asks for the size of
// the context, hands in that memory and owns it. Results are 1 for success,
// else an internal code. Time values are the time stamp in ms x 45 (half of
// the 90 kHz clock, so that the 33-bit values fit in 32 bits).
#ifndef TANSOQ_MUX_MPEG_PACKERS_H
#define TANSOQ_MUX_MPEG_PACKERS_H

#include <cstddef>
#include <cstdint>

#include "media_result.h"

// The two-byte mark the muxers put into the frame records and so into the
// time and company descriptors of their streams.
constexpr uint16_t kTsqCompanyMark = 0x4E53;

// Values the video descriptor (tag 0x42) carries.
struct MpegVideoDescValues {
  uint16_t version;
  uint16_t year;
  uint8_t month, day;
  uint16_t width, height;
  uint16_t videoFlag, reorderFlag, spareFlag;
  uint32_t frameDuration;  // 90 kHz ticks per picture
};

// Values the audio descriptor (tag 0x43) carries.
struct MpegAudioDescValues {
  uint8_t channelFlag;  // channels - 1
  uint32_t sampleRate;
  uint32_t bitRate;
};

// The capture time and company mark that go into the time descriptor.
struct MpegFrameStamp {
  uint16_t mark;
  uint8_t value;
  uint16_t year;
  uint8_t month, day, hour, minute, second;
  uint16_t millisecond;
};

// The frame duration of a frame rate in 90 kHz ticks: 90000 / rate
// truncated, 3600 (25 per second) for a rate within 0.0625 of 0.
uint32_t MpegFrameDuration(float frameRate);

// ---------------------------------------------------------------------------
// Program stream

struct PsPackerParam {
  uint32_t streamFlags;      // bit 0 video, 1 audio, 2 private stream declared
  uint32_t muxRateSource;    // 0: program mux rate 1
  uint32_t maxPesSize;       // capped at 65496, rounded down to a multiple of 4
  uint8_t videoType, audioType, privateType;
  uint32_t descriptorFlags;  // bit 0 time 0x40, 1 company 0x41, 2 video 0x42, 3 audio 0x43, 4 video size 0x44
  uint32_t extraPackHeaders; // 0
  uint32_t frameNumberMode;  // 1: pack stuffing holds the frame number, PES headers end with a marker byte
  uint8_t timeField3;
  MpegVideoDescValues video;
  MpegAudioDescValues audio;
  uint8_t company[16];       // the company descriptor's parameter words
};

struct PsPackerFrame {
  int kind;  // 3 key picture, 1 P picture, 0 other picture, 4 audio, 5 private
  bool firstUnit, lastUnit, key;
  bool headersAllowed, unitEnd;
  uint32_t scr, pts;  // ms x 45
  uint32_t frameNumber;
  const uint8_t* data;
  uint32_t length;
  uint8_t* out;
  uint32_t written;
  uint32_t capacity;
  MpegFrameStamp stamp;
};

struct PsPackerMem {
  uint32_t size;
  void* memory;
  const PsPackerParam* param;
};

media::Result PsPacker_GetMemSize(uint32_t* size);
media::Result PsPacker_Create(const PsPackerMem* mem, void** packer);
media::Result PsPacker_SetParam(void* packer, const PsPackerParam* param);
// Writes the headers and PES packets of one unit at frame->out, adding the
// bytes to frame->written. media::kErrUnsupported for a kind above 5,
// media::kErrMemory when the output capacity is reached.
media::Result PsPacker_InputFrame(void* packer, PsPackerFrame* frame);

// ---------------------------------------------------------------------------
// Transport stream

struct TsPackerParam {
  uint32_t streamFlags;      // bit 0 video, 1 audio, 2 private stream declared
  uint32_t maxPesSize;
  uint8_t videoType, audioType, privateType;
  uint32_t descriptorFlags;  // bit 0 time 0x40, bit 2 video 0x42, bit 3 audio 0x43
  uint8_t timeField3;
  MpegVideoDescValues video;
  MpegAudioDescValues audio;
};

struct TsPackerFrame {
  int kind;  // 3 key, 1 P, 0 other picture, 4 audio, 5 private
  uint32_t frameNumber;
  bool key;
  uint32_t pcr, pts;  // ms x 45
  uint8_t scrambling;
  MpegFrameStamp stamp;
  const uint8_t* data;
  uint32_t length;
  uint8_t* out;
  uint32_t capacity;
  uint32_t written;
};

media::Result TsPacker_GetMemSize(uint32_t* size);
// mem holds size bytes; media::kErrArgument when fewer than the context
// needs, or when param declares no stream.
media::Result TsPacker_Create(void* mem, uint32_t size, const TsPackerParam* param, void** packer);
// Raises the table version by one and takes the parameters.
media::Result TsPacker_SetParam(void* packer, const TsPackerParam* param);
// Writes the frame's packets (a PAT and a PMT first for a key picture) at
// frame->out; frame->written is the number of bytes, a multiple of 188.
// media::kErrUnsupported for a kind above 5, media::kErrMemory when the
// packets do not fit (a key picture needs at least 564 bytes of room).
media::Result TsPacker_InputFrame(void* packer, TsPackerFrame* frame);

#endif  // TANSOQ_MUX_MPEG_PACKERS_H
