// The video stream decoder: coded video to YV12 pictures through the codec
// libraries (H.264, MJPEG, MPEG-2, MPEG-4 Part 2), or, on the Quillon route, each H.264 access unit
// re-encoded to the target by the run-time-loaded Quillon library.
#ifndef TANSOQ_SESSION_VIDEO_DECODER_H
#define TANSOQ_SESSION_VIDEO_DECODER_H

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <vector>

#include "avcdec.h"
#include "mpeg4_dec.h"
#include "session/decoder.h"
#include "trmpeg2dec.h"
#include "session/quillon.h"
#include "tqavcdec.h"

// One plane of a decoded picture in its buffer: where it starts, its row
// pitch and row count.
struct TsqPlaneView {
  size_t offset;
  uint32_t pitch;
  uint32_t rows;
};

// Packs a picture that a decoder wrote with its planes Y, V, U at src (in
// that order in memory) into YV12 of width x height from the start of the
// buffer, skipping `top` luma rows (top / 2 chroma rows). A field pair (top
// field in the upper half of each plane, bottom field in the lower half) is
// woven into frame order through scratch (width x height x 3 / 2 bytes);
// a frame moves in place.
void TsqPackPicture(uint8_t* buffer, const TsqPlaneView (&src)[3], uint32_t top, uint32_t width, uint32_t height,
                    bool fieldPair, uint8_t* scratch);

class CVTVDecoder : public tansoq::IDecoder {
 public:
  CVTVDecoder() = default;
  ~CVTVDecoder() override;
  CVTVDecoder(const CVTVDecoder&) = delete;
  CVTVDecoder& operator=(const CVTVDecoder&) = delete;

  // 0 when the frame was decoded (or transcoded); TSQ_IE_BAD_ARG for missing
  // arguments, a frame above 32 MiB, more than 2 extra pictures or a size
  // below 96 x 64; TSQ_IE_NO_DECODER when no decoder is open (frames before
  // the first key frame) or the library refused the frame; TSQ_IE_UNSUPPORTED
  // for a codec without a decoder here; 0x80000000 for a key frame whose
  // sequence parameter set cannot be read.
  TsqResult InputData(const TsqDecodeInput* in, const uint8_t* data, uint32_t length) override;
  // The picture (kind 240, packed YV12 of the picture's visible width and
  // height, at the frame's time stamp) or the transcoded access unit (kind
  // 256); TSQ_IE_NO_DECODER when nothing is ready. H.264 pictures of Tansoq's
  // own decoder come in display order, up to its reordering depth late, each
  // at the earliest time stamp (and with the frame type) of the access units
  // whose pictures have not left; an access unit of only the end-of-stream
  // NAL unit (00 00 01 0B) gives every picture still waiting, one per call.
  // InputData answers 0 only when a picture is ready: an access unit whose
  // picture waits gives TSQ_IE_NO_DECODER, as a failed one does.
  // Streams that decoder refuses (fields, macroblock-adaptive frame/field
  // coding, and tools it does not decode) go through Gorvel's H.264
  // decoder, whose pictures come one per access unit in decode order at the
  // frame's own time stamp: the caller puts them in display order.
  // MPEG-2 pictures come one per coded picture in decode order (a frame of
  // two field pictures with its second field), at the frame's time stamp.
  // MPEG-4 Part 2 pictures come in display order, up to one frame late, each
  // at the earliest time stamp of the frames not yet shown; an access unit
  // of only the end-of-sequence code (00 00 01 B1) gives the one held back.
  TsqResult GetOutput(TsqDecodeOutput* out, const uint8_t** data, uint32_t* length) override;
  // Type 1 with a TsqDecodeSettings block: the Quillon route (loads the
  // library; TSQ_IE_NO_MEMORY when it or an entry point is missing). Types 0
  // and 2: decode and refuse. Others: TSQ_IE_BAD_ARG.
  TsqResult SetParam(uint32_t type, const void* block) override;

 private:
  TsqResult Open(const uint8_t* data, uint32_t length);
  TsqResult OpenAvc();
  TsqResult OpenTqAvc();
  TsqResult DecodeTqAvc(const uint8_t* data, uint32_t length);
  int32_t StartNewSequence(const uint8_t* data, uint32_t length, TrAvcDecFrame* frame);
  static void* AllocTqAvc(void* user, size_t bytes);
  static void FreeTqAvc(void* user, void* block);
  TsqResult TakeTqAvcPicture(int32_t result, const TrAvcDecFrameInfo& info, int32_t outWidth, int32_t outHeight);
  void HoldWaitingTqAvc();
  bool StartsFrames(const uint8_t* data, uint32_t length);
  TsqResult FallBackToGorvel(const uint8_t* data, uint32_t length);
  TsqResult OpenMjpeg(const uint8_t* data, uint32_t length);
  TsqResult OpenQuillon();
  TsqResult ReadSequenceParameterSet(const uint8_t* data, uint32_t length);
  TsqResult DecodeAvc(const uint8_t* data, uint32_t length);
  TsqResult DecodeMjpeg(const uint8_t* data, uint32_t length);
  TsqResult OpenMpeg4(const uint8_t* data, uint32_t length);
  TsqResult DecodeMpeg4(const uint8_t* data, uint32_t length);
  TsqResult OpenMpeg2(const uint8_t* data, uint32_t length);
  TsqResult DecodeMpeg2(const uint8_t* data, uint32_t length);
  TsqResult Transcode(const uint8_t* data, uint32_t length);
  TsqResult LoadQuillon();
  bool AllocatePictures(uint32_t width, uint32_t height);
  void Release();
  void CloseAvc();
  static int32_t OnAvcPicture(int32_t status, AvcDecodeIo* io, AvcDecoder* decoder, int32_t context, void* user);

  // Quillon library and its entry points.
  void* library_ = nullptr;
  QlnCreateHandleFn qlnCreate_ = nullptr;
  QlnDestroyHandleFn qlnDestroy_ = nullptr;
  QlnInitFn qlnInit_ = nullptr;
  QlnTranscodeOneFrameFn qlnTranscode_ = nullptr;
  void* qlnHandle_ = nullptr;
  bool qlnCreated_ = false;
  TsqDecodeSettings settings_{};
  uint8_t* qlnOutput_ = nullptr;
  uint32_t qlnCapacity_ = 0;
  uint32_t qlnLength_ = 0;
  uint32_t qlnFrameType_ = 0;

  // The last input's description.
  uint32_t codec_ = 0;
  uint32_t frameType_ = 0;
  float frameRate_ = 0;
  uint16_t width_ = 0, height_ = 0;
  uint32_t interlaceHint_ = 0;
  uint16_t interlaceFlag_ = 0;
  uint16_t extraPictures_ = 0;
  uint32_t timeStamp_ = 0;

  uint32_t mode_ = kTsqDecodeNormal;
  bool reopen_ = true;
  bool open_ = false;

  // H.264: reference frames asked for, and what the last sequence parameter
  // set says (coded size in whole macroblocks, rows cropped at top and bottom).
  int32_t refFrames_ = 2;
  int32_t spsWidth_ = 0, spsHeight_ = 0, cropTop_ = 0, cropBottom_ = 0;
  // The last key frame's sequence parameter set, and the one of a stream
  // Tansoq's decoder refused (that stream goes through Gorvel's decoder until
  // a key frame brings another set).
  std::vector<uint8_t> sps_;
  std::vector<uint8_t> refusedSps_;
  bool useTqAvc_ = true;   // the decoder the next open makes
  // Tansoq's H.264 decoder in its block, and the time stamps and frame types
  // of the access units whose pictures have not left (each picture leaves at
  // the earliest of them).
  TrAvcDecContext* tqavc_ = nullptr;
  void* tqavcMemory_ = nullptr;
  struct PendingTime {
    uint32_t epoch;  // IDR pictures seen before it
    uint32_t timeStamp;
    uint32_t frameType;
  };
  std::vector<PendingTime> tqavcTimes_;
  uint32_t tqavcEpoch_ = 0;
  // The sequence's frame_num length and whether it allows fields, and the
  // first field of a pair whose second field has not come yet.
  int32_t seqLog2MaxFrameNum_ = 4;
  bool seqFields_ = false;
  bool pendingField_ = false, pendingBottom_ = false;
  uint32_t pendingFrameNum_ = 0;
  // Pictures a closed decoder still held (taken before a re-open), handed
  // out before the new decoder's.
  struct HeldPicture {
    std::vector<uint8_t> yv12;
    uint32_t width, height, timeStamp, frameType;
  };
  std::vector<HeldPicture> held_;
  HeldPicture out_{};  // the held picture being handed out
  AvcDecoder* avc_ = nullptr;
  void* avcBlocks_[AVCDEC_MAX_BLOCKS] = {};
  uint32_t avcSizes_[AVCDEC_MAX_BLOCKS] = {};
  // The access unit being decoded and its record: the decoder reads and changes
  // them on its own thread until the unit's picture callback has returned, or,
  // after a failure stopped it, until it is closed.
  std::vector<uint8_t> unit_;
  AvcDecodeIo avcIo_{};
  int32_t avcPictureStatus_[2] = {0, 0};
  std::atomic<bool> avcDelivered_{false};
  int32_t avcStatus_ = 0;
  int32_t avcOutWidth_ = 0, avcOutHeight_ = 0;
  int32_t avcFieldPair_ = 0;

  // MPEG-4 Part 2: the decoder in its block, and the time stamps of the
  // frames decoded whose pictures have not left (they leave in display order,
  // each at the earliest of these).
  Mpeg4DecContext* mpeg4_ = nullptr;
  void* mpeg4Memory_ = nullptr;
  std::vector<uint32_t> mpeg4Times_;

  // MPEG-2: the decoder in its block (at the decoder's alignment), and the
  // size it was made for.
  TrMpeg2DecContext* mpeg2_ = nullptr;
  void* mpeg2Memory_ = nullptr;
  uint32_t mpeg2Width_ = 0, mpeg2Height_ = 0;

  // MJPEG.
  void* mjpeg_ = nullptr;
  void* mjpegMemory_ = nullptr;

  // Pictures: the buffer the decoder writes into, its planes laid out for
  // bufWidth_ x bufHeight_ (Y, then V, then U), and the packed picture handed
  // out (outWidth_ x outHeight_ from the start of the buffer).
  uint8_t* pictures_ = nullptr;
  uint32_t bufWidth_ = 0, bufHeight_ = 0;
  uint8_t* scratch_ = nullptr;  // weaving of field pairs
  uint32_t outWidth_ = 0, outHeight_ = 0;
  uint32_t ready_ = 0;
};

#endif  // TANSOQ_SESSION_VIDEO_DECODER_H
