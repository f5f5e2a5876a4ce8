// The ISO demultiplexer core: the frames of an MP4 file one after another, the
// video and sound tracks interleaved by decode time, each frame in the form a
// decoder takes directly: H.264 and H.265 as Annex B byte streams with the
// parameter sets in front of every key frame, MPEG-4 Part 2 with its decoder
// configuration in front of every key frame, AAC as ADTS frames, MJPEG
// pictures and MPEG audio frames as they are stored. Sound that goes on after
// the last video sample is read to its end.
//
// The demultiplexer works in one block of memory that the caller owns: a fixed
// part of kIsoDemuxFixedSize bytes followed by a copy of the moov box. Calling
// order: ISODEMUX_GetMemSize, allocate the block, ISODEMUX_Create, repeated
// ISODEMUX_GetFrame, ISODEMUX_Destroy, free the block. One thread at a time.
#ifndef MEDIA_CONTAINER_ISO_DEMUX_H
#define MEDIA_CONTAINER_ISO_DEMUX_H

#include <cstddef>
#include <cstdint>

#include "media_api.h"

// Bytes of the demultiplexer's state in front of the moov copy.
constexpr uint32_t kIsoDemuxFixedSize = 17240;
// The longest path the demultiplexer opens, in bytes with the terminator: the
// library's own limit of 1024 bytes. The path is used for the open only.
constexpr size_t kIsoDemuxMaxPath = 1025;

// Results.
enum : int32_t {
  ISODEMUX_OK = 0,
  ISODEMUX_ERR_ARGUMENT = static_cast<int32_t>(0x80000001),  // null or invalid argument, path too long
  ISODEMUX_ERR_READ = static_cast<int32_t>(0x80000002),      // cannot open or read; damaged tables or sample
  ISODEMUX_ERR_MODE = static_cast<int32_t>(0x80000003),      // GetFrame in buffer mode
  ISODEMUX_ERR_BUFFER = static_cast<int32_t>(0x80000004),    // the frame does not fit the buffer
  ISODEMUX_ERR_NO_SYNC = static_cast<int32_t>(0x80000005),   // a time seek in a track without sync samples
  ISODEMUX_END = static_cast<int32_t>(0x80000006),           // no more frames of either track
};

// Codec identifiers of ISODEMUX_SAMPLE::codec.
constexpr uint32_t kIsoCodecH264 = 0x48323634;     // "H264": avc1
constexpr uint32_t kIsoCodecHevc = 0x48323635;     // "H265": hvc1 or hev1
constexpr uint32_t kIsoCodecMpeg4 = 0x4D503456;    // "MP4V": mp4v
constexpr uint32_t kIsoCodecMpeg2 = 0x4D503256;    // "MP2V": mp4v carrying MPEG-1 or MPEG-2 video
constexpr uint32_t kIsoCodecAac = 0x41414300;      // "AAC" and a zero byte: mp4a
constexpr uint32_t kIsoCodecMjpeg = 0x4D4A5047;    // "MJPG": jpeg, or mp4v carrying JPEG pictures
constexpr uint32_t kIsoCodecMp3 = 0x4D503300;      // "MP3" and a zero byte: .mp3, or mp4a carrying MPEG audio
constexpr uint32_t kIsoCodecUnknown = 0x554E44E6;  // any other sample description

// Seek modes of ISODEMUX_FRAME::seekMode.
enum : uint32_t { ISODEMUX_SEEK_NONE = 0, ISODEMUX_SEEK_INDEX = 1, ISODEMUX_SEEK_TIME = 2 };

struct ISODEMUX_PARAM {
  uint32_t callerWords[2];  // copied, not interpreted
  uint32_t mode;            // 0: read the file at path; 1: buffer mode (nothing is read)
  const char* path;         // mode 0; shorter than kIsoDemuxMaxPath
  uint32_t moovSizeLow;     // set by ISODEMUX_GetMemSize in mode 0, given by the caller in mode 1
  uint32_t moovSizeHigh;
  void* memory;             // the caller's block, memorySize bytes
  uint32_t memorySize;      // set by ISODEMUX_GetMemSize
};

// One frame, owned by the demultiplexer and valid until its next call.
struct ISODEMUX_SAMPLE {
  uint32_t codec;        // kIsoCodecX
  uint32_t reserved1;    // 0xFFFFFFFF
  uint32_t time;         // presentation time in ms (earlier times read as 0)
  uint32_t reserved2;    // 0xFFFFFFFF
  uint8_t* data;         // the caller's buffer
  uint32_t length;       // bytes of the frame
  uint32_t ones[3];      // 1 each
  uint32_t last;         // 1 when the frame holds the last video sample
  uint32_t zero1;
  uint32_t composition;  // 1 when the file has composition offsets (B pictures)
  uint32_t channels;     // sound values found so far; a video frame carries them too
  uint32_t bitsPerSample;  // 16 once AAC was configured
  uint32_t sampleRate;
  uint32_t zero2;
  float frameRate;       // of the video track, from its exact duration
  uint16_t width;        // of the video sample description
  uint16_t height;
  uint32_t decodeTime;   // decode time in ms (earlier times read as 0)
  uint32_t sync;         // 1 for a sync sample
  uint32_t preroll;      // 1 for a sound frame that the edit list puts wholly before the start
  uint32_t video;        // 1 for a video frame, 0 for sound
  // Sound: decoded samples (per channel) to drop at the front of the frame,
  // where the edit list starts inside it.
  uint32_t trimFront;
  // Video: the presentation time in ms before it is clamped at 0 (negative
  // for pictures that the edit list puts before the start), and how far in
  // ms the edit list's start lies inside the media (0 without an edit list).
  int64_t presentationMs;
  uint32_t leadMs;
  // 1 when no video sample is shown before its own decode time (no negative
  // composition offset): no sample after this one is shown before this
  // one's decode time.
  uint32_t shownAfterDecode;
};

// What ISODEMUX_GetFrame is asked for.
struct ISODEMUX_FRAME {
  uint8_t* buffer;          // where the frame is written
  uint32_t capacity;
  uint32_t unused;
  uint32_t seekIndex;       // ISODEMUX_SEEK_INDEX: video sample index, from 0
  uint32_t seekMode;        // ISODEMUX_SEEK_x; the caller clears it after the first frame
  uint32_t seekTime;        // ISODEMUX_SEEK_TIME: ms
  ISODEMUX_SAMPLE* sample;  // set by the call
};

// Mode 0: opens the file, finds its moov box, stores its size in the record
// and closes the file. Both modes set memorySize. ISODEMUX_OK;
// ISODEMUX_ERR_ARGUMENT for a null param, mode 0 without path, mode 1 with a
// moov size of 0; ISODEMUX_ERR_READ when the file cannot be opened or its moov
// box is larger than the demultiplexer takes.
MEDIA_API int32_t ISODEMUX_GetMemSize(ISODEMUX_PARAM* param);

// Lays the demultiplexer out in param->memory (cleared first) and, in mode 0,
// opens the file and parses its moov box; *handle is the block's address.
// ISODEMUX_OK; ISODEMUX_ERR_ARGUMENT for null pointers or a path of
// kIsoDemuxMaxPath bytes or more; ISODEMUX_ERR_READ when the file cannot be
// opened, the block is too small or the moov box is missing or damaged (the
// file is then closed again).
MEDIA_API int32_t ISODEMUX_Create(ISODEMUX_PARAM* param, void** handle);

// Writes the next frame into request->buffer and points request->sample at
// its description. See the results above; after an error the positions stay
// past the samples already read.
MEDIA_API int32_t ISODEMUX_GetFrame(ISODEMUX_FRAME* request, void* handle);

// Closes the file. ISODEMUX_OK, or ISODEMUX_ERR_ARGUMENT for null. The block
// stays the caller's.
MEDIA_API int32_t ISODEMUX_Destroy(void* handle);

namespace media {
class CMediaFile;
}

// The demultiplexer: it lives in the caller's block. ISODEMUX_GetFrame and
// ISODEMUX_Destroy take this handle as it is.
typedef struct IsoDemux* ISODEMUX_HANDLE;

// Over a file the caller has opened, whose moov content (moovSize bytes, the
// box without its header) the caller already holds: nothing more is read to
// open. The demultiplexer takes the open file over (file is left closed)
// and reads its tables from moov, which must outlive it; param->memory needs
// only kIsoDemuxFixedSize bytes (memorySize says how many it has).
// Results as ISODEMUX_Create.
MEDIA_API int32_t ISODEMUX_CreateOnMovie(ISODEMUX_PARAM* param, media::CMediaFile* file, const void* moov,
                                         size_t moovSize, ISODEMUX_HANDLE* handle);

// Back to the state right after ISODEMUX_Create: both tracks before their
// first sample, no sample description configured yet. ISODEMUX_OK, or
// ISODEMUX_ERR_ARGUMENT for an invalid handle.
MEDIA_API int32_t ISODEMUX_Rewind(ISODEMUX_HANDLE handle);

// The same over a file image in memory (tests and fuzzing): data stays the
// caller's while the demultiplexer lives. memorySize is set as in mode 0.
int32_t ISODEMUX_GetMemSizeOfImage(const void* data, size_t size, ISODEMUX_PARAM* param);
int32_t ISODEMUX_CreateOnImage(ISODEMUX_PARAM* param, const void* data, size_t size, ISODEMUX_HANDLE* handle);

#endif  // MEDIA_CONTAINER_ISO_DEMUX_H
