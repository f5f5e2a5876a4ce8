// The muxers' interface and the small tables and helpers several muxers share.
#ifndef TANSOQ_MUX_MUXER_H
#define TANSOQ_MUX_MUXER_H

#include <cstdint>
#include <ctime>
#include <string>

#include "plat.h"
#include "session/tsq_records.h"

// How GetOutput describes one packet. key selects the muxer.
struct TsqMuxOutput {
  uint32_t key;
  uint32_t dataType;   // 1 video, 2 audio, 3 private data
  uint32_t keyFrame;   // 1 for a packet of an I picture
  uint32_t timeStamp;  // ms
};

// Announces the full path of each file a file muxer is about to create.
typedef void (*TsqFileNameCallback)(const char* path, void* user);

// Stream muxers (formats 1 to 4) turn each frame into bytes that GetOutput
// hands out; file muxers (formats 5 and 7) write their own files and refuse
// GetOutput. Only the pull worker's thread calls a muxer.
class IMuxer {
 public:
  virtual ~IMuxer() = default;
  virtual TsqResult InputFrame(const TsqMuxFrame* frame, const uint8_t* data, uint32_t len) = 0;
  virtual TsqResult GetOutput(TsqMuxOutput* out, const uint8_t** data, uint32_t* len) = 0;
  // The calls of a file target. A stream muxer writes no file: it refuses
  // OpenTarget and FinishTarget, and as the output sink makes and splits its
  // files, it takes switch limits and a file-name callback without acting
  // on them (the limits belong to the sink, COutputSink::SetSwitchLimits).
  virtual TsqResult OpenTarget(const TsqMediaInfo*, const char*) { return TSQ_IE_UNSUPPORTED; }
  virtual TsqResult FinishTarget() { return TSQ_IE_UNSUPPORTED; }
  // Gives up the target of a run that failed: the file being written goes
  // (files a split finished before stay) and the target path is left as it
  // was.
  virtual void DiscardTarget() {}
  virtual TsqResult SetSwitchLimits(uint32_t, uint32_t) { return TSQ_IE_OK; }
  // A file muxer that makes files of its own announces each one through it.
  virtual void SetFileNameCallback(TsqFileNameCallback, void*) {}
};

// The code of a write that failed with errno error: TSQ_IE_NO_SPACE for a
// full disk or a file size limit, TSQ_IE_WRITE_DENIED when writing is not
// permitted, otherwise the given code. The caller of a file muxer tells the
// user what to do from it (free space, choose another folder).
TsqResult TsqWriteFailure(int error, TsqResult otherwise);

// Whether a file can be made beside path, in its folder: a file of a unique
// name is made exclusively there and removed again. TSQ_IE_OK;
// TSQ_IE_WRITE_DENIED when the folder or its disk may not be written;
// TSQ_IE_NO_SPACE when the disk is full; TSQ_IE_BAD_ARG when the folder is
// missing or takes no file for another reason. Targets check this at their
// start, so that a run that could never write its file does not start.
TsqResult TsqCheckFolderTakesFile(const std::string& path);

// Closes *file (when open) and removes the file at path: what is left of a
// file whose writing failed, so that no partial file stays behind.
void TsqDropFile(PlatFile* file, const std::string& path);

// MPEG stream type of a codec id (0 for a codec without one).
uint32_t StreamTypeOfCodec(uint32_t codec);

// Packetiser frame kind of a frame type: 3 key picture, 1 P, 0 other
// picture, 4 audio, 5 private data, -1 unknown.
int FrameKindOfType(uint32_t frameType);

// One NAL unit (start code included) or a whole frame.
struct TsqFrameUnit {
  const uint8_t* data;
  uint32_t length;
};
constexpr int kTsqMaxFrameUnits = 16;

// Cuts a frame into at most 16 units: H.264 (0x1B) at its start codes, the
// other video stream types (0x02, 0x10, 0xB0, 0xB1) as one unit. The count
// goes to *count; TSQ_IE_UNSUPPORTED for another stream type.
TsqResult SplitFrameUnits(uint32_t streamType, TsqFrameUnit* units, int* count,
                          const uint8_t* data, uint32_t len);

// The path of the next split file of a target named basePath, made at the
// local time now: the stem, "_", the time name ("YYYYMMDD_hhmmss"), "_", the
// number of files made within that second and the extension (from the file
// name only; a name without one gets nothing after the number). lastTimeName
// and sequence carry the count from one call to the next.
std::string TsqSplitFileName(const std::string& basePath, const std::tm& now, std::string* lastTimeName,
                             uint32_t* sequence);

#endif  // TANSOQ_MUX_MUXER_H
