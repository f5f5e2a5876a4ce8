// The frame reader of the MP3 file session: opens an MP3 file (after its
// ID3v2 tag when it has one), positions on the first frame at or after a
// start time and hands out one MPEG audio frame per call, with its time.
//
// Two layers: the MP3 reader (Mp3_ functions), a state in memory the caller
// provides that walks the frames of the file; and MP3Splitter, which probes
// the file, owns the reader and its read buffer and describes every frame in
// a GRV_FRAME_INFOR.
#ifndef GORVEL_CORE_MP3_SPLITTER_H
#define GORVEL_CORE_MP3_SPLITTER_H

#include <cstdint>

#include "container/media_info_probe.h"
#include "gorvel.h"

// Results of the MP3 reader.
enum : int32_t {
  MP3_OK = 0,
  MP3_ERR_ARGUMENT = static_cast<int32_t>(0x80000001),  // missing record, memory or path; a path of 1025
                                                        // bytes or more; the file cannot be opened; a
                                                        // frame longer than the buffer
};

// Longest path the reader keeps, terminator included: GRV_MAX_PATH bytes and
// the terminator.
constexpr uint32_t kMp3ReaderPathBytes = GRV_MAX_PATH + 1;

// Frames before the wanted one that a positioned reader hands out first: the
// main data of a Layer III frame begins up to 511 bytes before the frame, in
// the frames before it, and its filter banks carry the sound of the frame
// before. Twelve frames hold 511 bytes of main data at the lowest bit rates.
constexpr uint32_t kMp3LeadFrames = 12;

struct MP3_OPEN_PARAM {
  uint32_t reserved[2];  // 0
  const char* path;
  void* memory;          // the reader state, Mp3_GetMemSize bytes
  uint32_t memorySize;
};

// One frame handed out by the reader.
struct MP3_FRAME_DESC {
  const uint8_t* data;  // in the read record's buffer
  uint32_t length;      // bytes, header included; 0 at the end of the file
  uint32_t timeMs;      // frame number x frame duration, truncated
  uint32_t end;         // 1 once the file is exhausted
  uint32_t number;      // the frame's number among the frames of sound, from 0
};

// The samples of the stream that carry sound, when the frame describing the
// stream names the encoder's delay and padding: decoded samples are counted
// from the first sample of frame 0; [first, end) is kept.
struct MP3_SOUND_WINDOW {
  uint64_t first;           // the encoder's delay plus the decoder's
  uint64_t end;             // UINT64_MAX when the frame count is not given
  uint32_t samplesPerFrame;
};

struct MP3_READ_PARAM {
  uint8_t* buffer;
  uint32_t bufferSize;
  uint32_t reserved;
  uint32_t targetFrame;    // with seek: the frame after the targetFrame-th (counted from 1) comes next
  uint32_t targetTimeMs;   // with seek: the first frame at or after this time comes next,
                           // after kMp3LeadFrames frames before it
  uint32_t seek;
  MP3_FRAME_DESC* frame;   // out: the frame read
};

// Writes the reader state's size into param->memorySize. MP3_OK, or
// MP3_ERR_ARGUMENT for a null record.
int32_t Mp3_GetMemSize(MP3_OPEN_PARAM* param);
// Makes the reader state in param->memory and opens the file; sound begins
// after a leading ID3v2 tag and after the Xing, Info or VBRI frame that
// describes the stream. MP3_OK with *reader set, or MP3_ERR_ARGUMENT.
int32_t Mp3_Open(const MP3_OPEN_PARAM* param, void** reader);
// Reads the next frame (positioned first when the record asks for it).
// MP3_OK with param->frame set (a frame of length 0 with the end flag at the
// end of the file); MP3_ERR_ARGUMENT for a null record, reader or buffer, or
// when the frame reader refuses (a frame larger than the buffer).
int32_t Mp3_ReadFrame(MP3_READ_PARAM* param, void* reader);
// Closes the file; the memory stays the caller's.
void Mp3_Close(void* reader);
// The window of samples that carry sound: MP3_OK with *window filled, or
// MP3_ERR_ARGUMENT for a null argument or a file that names no delays (all
// its samples are sound).
int32_t Mp3_GetSoundWindow(void* reader, MP3_SOUND_WINDOW* window);

class MP3Splitter {
 public:
  MP3Splitter() = default;
  ~MP3Splitter() { Close(); }
  MP3Splitter(const MP3Splitter&) = delete;
  MP3Splitter& operator=(const MP3Splitter&) = delete;

  // Probes and opens the file of param (nothing is done when open). GRV_OK;
  // GRV_ERR_ARGUMENT for a null record or path or a path over GRV_MAX_PATH;
  // GRV_ERR_FILE when the probe names another container or the reader cannot
  // open the file (missing, a folder); GRV_ERR_RESOURCE when memory cannot be
  // had.
  int Open(const GRV_INPUT_PARAM* param);
  // Reads the next frame: GRV_OK with *record filled (kind, time, last: the
  // frame's time is at or after the end of the range) and *data, *length set;
  // GRV_OK with *length 0 at the end of the file; GRV_ERR_ARGUMENT for a null
  // argument; GRV_ERR_FILE when the reader fails. The first frames after
  // open may lie before the start (kMp3LeadFrames at most).
  int ReadFrame(GRV_FRAME_INFOR* record, uint8_t** data, int* length);
  // The frame number (among the frames of sound, from 0) of the frame the
  // last ReadFrame handed out.
  uint32_t FrameNumber() const { return read_.frame ? read_.frame->number : 0; }
  // See Mp3_GetSoundWindow: true with *window filled when the file names the
  // encoder's delay and padding.
  bool SoundWindow(MP3_SOUND_WINDOW* window) const;
  void Close();

  static constexpr uint32_t kReadBufferSize = 10240;

 private:
  char* path_ = nullptr;
  void* reader_ = nullptr;  // the reader state, in readerMemory_
  void* readerMemory_ = nullptr;
  uint32_t start_ = 0;
  uint32_t end_ = 0;
  bool openNeeded_ = true;
  uint8_t* readBuffer_ = nullptr;
  uint32_t seekPending_ = 0;
  media::CMediaInfoProbe* probe_ = nullptr;
  MP3_READ_PARAM read_{};
  uint16_t channels_ = 0;
  uint16_t bitsPerSample_ = 0;
  uint32_t sampleRate_ = 0;
  uint32_t bitRate_ = 0;  // bit/s
};

#endif  // GORVEL_CORE_MP3_SPLITTER_H
