// MP4 (ISO base media file) writer with the index in front of the media data.
//
// While frames are fed, the writer keeps each track's sample tables and turns
// every frame into the bytes that go into the media data; the caller stores
// those bytes in order. At the end the writer serialises ftyp, moov and the
// mdat header, with every chunk offset already counted from the start of the
// file, so the stored media data can be appended right behind them. It never
// touches files. One video track and at most one audio track.
//
// Every function answers a media::Result: media::kOk; kErrArgument for a null
// argument or no track; kErrUnsupported for a stream type or frame kind it
// does not take; kErrMemory when the output buffer is too small or a
// configuration too long; kErrStream for a frame before the first key picture
// or H.264 without a start code; kErrRange for an SPS or PPS too long.
// Mp4Writer_ResultText names them.
#ifndef TANSOQ_MUX_MP4_WRITER_H
#define TANSOQ_MUX_MP4_WRITER_H

#include <cstdint>

#include "media_result.h"

// A short English text for a result of the writer, never null; "unknown
// result code" for a result it does not give.
const char* Mp4Writer_ResultText(media::Result code);

constexpr uint32_t kMp4TrackVideo = 1;
constexpr uint32_t kMp4TrackAudio = 2;

// Stream types the writer takes.
constexpr uint32_t kMp4StreamH264 = 0x1B;
constexpr uint32_t kMp4StreamMpeg4 = 0x10;
constexpr uint32_t kMp4StreamAac = 0x0F;
constexpr uint32_t kMp4StreamALaw = 0x90;
constexpr uint32_t kMp4StreamULaw = 0x91;

// Frame kinds.
constexpr uint32_t kMp4KindB = 0;
constexpr uint32_t kMp4KindP = 1;
constexpr uint32_t kMp4KindKey = 3;
constexpr uint32_t kMp4KindAudio = 4;

struct Mp4WriterParam {
  uint32_t mode;      // 1: index in front of the media data
  uint32_t memSize;   // filled by Mp4Writer_GetMemSize
  void* mem;          // memSize bytes, 64-byte aligned, the caller's
  uint32_t trackFlags;       // kMp4TrackVideo | kMp4TrackAudio
  uint32_t videoStreamType;  // kMp4StreamH264 or kMp4StreamMpeg4
  uint32_t audioStreamType;  // kMp4StreamAac, kMp4StreamALaw, kMp4StreamULaw or 0
  uint32_t width;
  uint32_t height;
  uint32_t channelsMinusOne;
  uint32_t sampleRate;
  // Duration of one picture in 1/90000 s: the duration of a video track that
  // has a single picture (0 leaves such a track without duration).
  uint32_t videoFrameDuration;
};

struct Mp4WriterFrame {
  uint32_t kind;                 // kMp4Kind...
  uint32_t keyFlag;              // 1 for a key picture
  uint32_t decodeTimeMs;         // video: decode time
  uint32_t compositionOffsetMs;  // video: presentation minus decode time
  uint32_t frameNumber;
  const uint8_t* data;  // H.264 in Annex B form; MPEG-4 Visual; AAC without ADTS; G.711
  uint32_t len;
  uint8_t* out;         // receives the frame's media bytes
  uint32_t outLen;      // set by the writer
  uint32_t outCapacity;
  uint32_t audioDelay;    // audio: samples of codec delay in front of the sound
  uint32_t audioPadding;  // audio: samples of silence added to this frame's input
};

struct Mp4WriterOutput {
  uint8_t* data;
  uint64_t capacity;
  uint64_t length;  // set by Mp4Writer_Finish
};

struct Mp4WriterContext;

media::Result Mp4Writer_GetMemSize(Mp4WriterParam* param);
media::Result Mp4Writer_Create(Mp4WriterParam* param, Mp4WriterContext** context);
// Takes one frame and writes its media bytes to frame->out. A failure can
// leave the tables partly updated: the caller treats the frame as lost.
media::Result Mp4Writer_InputFrame(Mp4WriterContext* context, Mp4WriterFrame* frame);
// Where a track's presentation begins after the movie's (track is
// kMp4TrackVideo or kMp4TrackAudio): its edit list gets an empty edit of
// startMs in front. Holds until Mp4Writer_Finish; kErrArgument for a null
// context or a track the writer does not have.
media::Result Mp4Writer_SetTrackStart(Mp4WriterContext* context, uint32_t track, uint32_t startMs);
// Bytes that Mp4Writer_Finish will write (ftyp, moov and the mdat header).
media::Result Mp4Writer_GetIndexSize(Mp4WriterContext* context, uint64_t* bytes);
// Writes ftyp, moov and the mdat header, then clears the tables. Media data
// above 4 GiB and durations above 32 bits get the 64-bit box forms.
media::Result Mp4Writer_Finish(Mp4WriterContext* context, Mp4WriterOutput* output);
// Frees the tables; the context memory stays the caller's.
void Mp4Writer_Destroy(Mp4WriterContext* context);

#endif  // TANSOQ_MUX_MP4_WRITER_H
