// The video decoder facade: one handle-based interface over the library's
// video codecs. A caller creates a handle for a codec id, opens it for a
// picture size, feeds it one access unit at a time and receives 4:2:0 planar
// pictures (Y, then U, then V), either in the Decode call (synchronous codecs)
// or later through a picture callback on a codec thread (the multi-threaded
// codecs). Behind every handle stands one IVBaseDecoder wrapper.
//
// Internal to the library. The facade holds no lock: a handle is used by one
// caller thread at a time (picture callbacks run on codec threads).
#ifndef GORVEL_CORE_VIDEO_DECODER_H
#define GORVEL_CORE_VIDEO_DECODER_H

#include <cstdint>

#include "core/codec_handle.h"

class PlatSignal;

// Codec ids.
enum : uint32_t {
  VDEC_CODEC_VTR264 = 1,  // older H.264 of the own container
  VDEC_CODEC_MPEG2 = 2,
  VDEC_CODEC_MPEG4 = 3,   // MPEG-4 Part 2
  VDEC_CODEC_MJPEG = 4,
  VDEC_CODEC_HEVC = 5,
  VDEC_CODEC_SVAC = 6,
  VDEC_CODEC_H264 = 0x100,
};

// Results of the facade and wrapper operations.
enum : int32_t {
  VDEC_OK = 0,
  VDEC_STREAM_CHANGED = 1,  // GetStreamInfo: Reset(1) and Open again before the next Decode
  VDEC_REFUSED = 2,         // asynchronous Decode: the codec did not take the unit; retry later
  VDEC_ERR_ARGUMENT = static_cast<int32_t>(0x80000001),     // missing or empty argument; VDEC_Create: no
                                                            // decoder for the codec id in this build
  VDEC_ERR_MEMORY = static_cast<int32_t>(0x80000002),       // memory cannot be had
  VDEC_ERR_NOT_OPEN = static_cast<int32_t>(0x80000003),     // not opened; handle without wrapper
  VDEC_ERR_HANDLE = static_cast<int32_t>(0x80000004),       // null handle; handle record cannot be had
  VDEC_ERR_UNSUPPORTED = static_cast<int32_t>(0x80000005),  // operation or mode not supported
  VDEC_ERR_CODEC = static_cast<int32_t>(0x80000006),        // the codec or the deinterlacer failed
};

// Codes of the picture callback.
enum : int {
  VDEC_PICTURE_READY = 0,     // a picture is in the buffer given with its access unit
  VDEC_PICTURE_FAILED = 3,    // the codec failed on the access unit
  VDEC_PICTURE_NONE = 4,      // the access unit was used up without a picture
};

// Open: read only during the call.
struct VDEC_OPEN_PARAM {
  int32_t width;
  int32_t height;
  int32_t interlaced;  // nonzero for interlaced streams (older H.264, MPEG-2, MPEG-4)
  int32_t option;      // H.264 error mode: 0 reports every failed unit and stops the codec; 1
                       // delivers damaged pictures as ready ones and goes on;
                       // MJPEG: decode at 1 / 2^option of the size (0..3, see MJPEGDEC_ScaleLimit)
};

// Decode: read only during the call. The picture buffer holds one picture of
// pictureSize bytes: Y at 0 (pitch width), U at pictureSize * 2 / 3 and V at
// pictureSize * 5 / 6 (pitch width / 2). Codecs want 16-byte aligned planes,
// so callers allocate it 64-byte aligned with pictureSize = width * height * 3 / 2.
struct VDEC_DECODE_INPUT {
  uint32_t frameType;   // picture type of the unit (older H.264: its own frame code)
  int32_t decodeDepth;  // older H.264 only
  const uint8_t* data;  // the access unit; copied before a codec reads it
  uint8_t* picture;     // where the picture is written
  int32_t dataLength;
  int32_t pictureSize;
};

// Filled by a synchronous Decode, passed to the picture callback otherwise.
// The watermark points into codec memory: valid until the next call on the
// handle (synchronous) or until the callback returns.
struct DECODE_OUTPUT_INFO {
  const uint8_t* watermark;  // payload of the picture's private data block, or null
  int32_t watermarkLength;
  int32_t cropped;           // 1 when the picture was made smaller
  int32_t croppedWidth;      // 0 when the width is unchanged
  int32_t croppedHeight;     // 0 when the height is unchanged
  // H.265, whose pictures leave in output order: the number of the access
  // unit the picture was decoded from (1 for the first unit after Open).
  // 0 from the other codecs.
  int32_t unit;
  // H.265: the picture buffer the picture is in (that of the unit being
  // decoded when it left); null from the other codecs.
  uint8_t* picture;
  // The type of the picture delivered (not of the unit decoded, which in
  // display order may be another picture): GRV_PICTURE_I, GRV_PICTURE_P or
  // GRV_PICTURE_B; 0 when the codec does not tell.
  uint32_t frameType;
};

// GetStreamInfo: each wrapper fills the fields its codec's header gives.
struct VDEC_STREAM_INFO {
  int32_t width;
  int32_t height;
  int32_t highBitDepth;
  // 1 when the header says how many pictures at most come before a picture
  // in decode order and after it in display order: reorderDepth.
  int32_t reorderKnown;
  int32_t reorderDepth;
  // 1 when the sequence header says the pictures may be interlaced (MPEG-2:
  // no progressive_sequence; MPEG-4: the layer's interlaced flag).
  int32_t interlaced;
};

// One call per queued access unit, in queue order, on a codec thread.
typedef void (*VDEC_PictureCallback)(int code, const DECODE_OUTPUT_INFO* info, void* user);

// The wrapper of one codec. Results are the VDEC_ codes above.
class IVBaseDecoder : public ICodecWrapper {
 public:
  // Reads the stream parameters Open needs from a header in data: VDEC_OK,
  // VDEC_STREAM_CHANGED, VDEC_ERR_UNSUPPORTED for a header of a stream the
  // codec does not decode (H.265, MPEG-4 Part 2, MPEG-2), or another error.
  // A wrapper whose codec's stream has no such header (the older H.264 of the
  // own container) answers VDEC_ERR_UNSUPPORTED and fills nothing.
  virtual int32_t GetStreamInfo(const uint8_t* data, int32_t length, VDEC_STREAM_INFO* info) = 0;
  // (Re)creates the codec for the picture size; earlier codec memory is
  // released first. Only the asynchronous wrappers use threads, callback and user.
  virtual int32_t Open(const VDEC_OPEN_PARAM* param, int32_t threads, VDEC_PictureCallback callback,
                       void* user) = 0;
  // Synchronous: decodes and returns the pictures written (info filled).
  // Asynchronous: queues the unit (VDEC_OK, *pictures 0) or VDEC_REFUSED.
  virtual int32_t Decode(const VDEC_DECODE_INPUT* input, DECODE_OUTPUT_INFO* info, int32_t* pictures) = 0;
  // Mode 0 waits until every queued unit is finished, mode 1 closes the codec;
  // synchronous wrappers answer VDEC_ERR_UNSUPPORTED. Mode 2 (the H.264
  // wrapper; others answer VDEC_ERR_UNSUPPORTED) abandons the queued units at
  // once, unreported, and makes the codec afresh with its size, threads and
  // memory, for a stream that goes on at a unit that owes nothing to those
  // before it (an IDR picture); also after Interrupt.
  virtual int32_t Reset(int32_t mode) = 0;
  // Asynchronous: abandons the queued units at once, from any thread; they
  // are not reported, a wait in Reset(0) ends, and the wrapper refuses every
  // later unit and Open until it is destroyed (Reset(1) still closes the
  // codec). VDEC_OK; synchronous wrappers answer VDEC_ERR_UNSUPPORTED.
  virtual int32_t Abort() { return VDEC_ERR_UNSUPPORTED; }
  // As Abort, from any thread, but the wrapper stays usable: it refuses
  // every unit (VDEC_ERR_CODEC) until Reset(2) makes the codec afresh or
  // Reset(1) closes it. VDEC_OK; VDEC_ERR_NOT_OPEN when no codec is open;
  // the wrappers without Reset(2) answer VDEC_ERR_UNSUPPORTED.
  virtual int32_t Interrupt() { return VDEC_ERR_UNSUPPORTED; }
  // Asynchronous: room (null: none) is notified, from a codec thread or the
  // thread that aborts or closes the codec, whenever Decode may take a unit it
  // refused: a queued unit's place was freed, or the codec stopped. The
  // signal outlives the wrapper. VDEC_OK; the other wrappers answer
  // VDEC_ERR_UNSUPPORTED.
  virtual int32_t SetRoomSignal(PlatSignal* room) {
    (void)room;
    return VDEC_ERR_UNSUPPORTED;
  }
};

// Creates a handle for a codec id. VDEC_OK with *out set; VDEC_ERR_HANDLE
// when the record cannot be had or out is null; VDEC_ERR_ARGUMENT when this
// build has no decoder for the codec id; VDEC_ERR_MEMORY when the wrapper
// cannot be had. *out is untouched on failure.
int32_t VDEC_Create(uint32_t codecId, CodecHandle** out);

// Forward to the wrapper; VDEC_ERR_HANDLE for a null handle, VDEC_ERR_NOT_OPEN
// for a handle without a video wrapper.
int32_t VDEC_GetStreamInfo(CodecHandle* handle, const uint8_t* data, int32_t length, VDEC_STREAM_INFO* info);
int32_t VDEC_Open(CodecHandle* handle, const VDEC_OPEN_PARAM* param, int32_t threads,
                  VDEC_PictureCallback callback, void* user);
int32_t VDEC_Decode(CodecHandle* handle, const VDEC_DECODE_INPUT* input, DECODE_OUTPUT_INFO* info,
                    int32_t* pictures);
int32_t VDEC_Reset(CodecHandle* handle, int32_t mode);
// May be called from any thread while the owner uses the handle, but not
// while it destroys it.
int32_t VDEC_Abort(CodecHandle* handle);
// May be called from any thread while the owner uses the handle, but not
// while it destroys it.
int32_t VDEC_Interrupt(CodecHandle* handle);
// From the owner's thread, before the first Decode.
int32_t VDEC_SetRoomSignal(CodecHandle* handle, PlatSignal* room);

// Deletes the wrapper (video or audio) and the record. VDEC_OK, or
// VDEC_ERR_HANDLE for a null handle. An asynchronous wrapper is reset with
// mode 1 by its owner first.
int32_t VDEC_Destroy(CodecHandle* handle);

// Makes the wrapper of a codec id: VDEC_OK with *out set, VDEC_ERR_ARGUMENT
// when there is no decoder for the id, VDEC_ERR_MEMORY.
using VideoWrapperFactory = int32_t (*)(uint32_t codecId, IVBaseDecoder** out);

// Replaces the wrapper factory (tests); null restores the library's own.
void VDEC_SetWrapperFactory(VideoWrapperFactory factory);

#endif  // GORVEL_CORE_VIDEO_DECODER_H
