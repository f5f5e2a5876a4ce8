// The video stream decoder: coded video to YV12 pictures through the codec
// decoder of the stream's codec (H.264, the older H.264, MJPEG, MPEG-2,
// MPEG-4 Part 2, each a class of video_codecs.h), or, on the Quillon route,
// each H.264 access unit re-encoded to the target by the run-time-loaded
// Quillon library. Interlaced MPEG-2 and older-H.264 pictures leave
// deinterlaced.
#ifndef TANSOQ_SESSION_VIDEO_DECODER_H
#define TANSOQ_SESSION_VIDEO_DECODER_H

#include <cstdint>
#include <memory>

#include "deinterlace.h"
#include "session/decoder.h"
#include "session/quillon.h"
#include "session/video_codecs.h"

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
  TsqResult OpenQuillon();
  TsqResult Transcode(const uint8_t* data, uint32_t length);
  TsqResult LoadQuillon();
  void Release();
  // The picture with its two fields (interleaved line by line, or stacked
  // in each plane) made progressive in the deinterlaced-picture buffer; null
  // when the deinterlacer does not take the size or fails.
  const uint8_t* Deinterlace(const uint8_t* picture, uint32_t width, uint32_t height, bool interleaved);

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

  // The last input's description beside what the codec decoder shares.
  uint32_t codec_ = 0;
  float frameRate_ = 0;
  uint32_t interlaceHint_ = 0;
  uint16_t extraPictures_ = 0;
  uint32_t mode_ = kTsqDecodeNormal;

  // The frame being decoded, shared with the codec decoder (which it
  // outlives), and the codec decoder of codec_ (none for a codec without
  // one here).
  TsqVideoFrame frame_;
  std::unique_ptr<CVideoCodec> decoder_;
  TsqHeldPicture out_{};  // the held picture being handed out

  // The deinterlacer, made for one picture size, and the picture it wrote.
  DeinterlaceContext* deinterlacer_ = nullptr;
  void* deinterlacerMemory_ = nullptr;
  uint32_t deinterlacerWidth_ = 0, deinterlacerHeight_ = 0;
  uint8_t* deinterlaced_ = nullptr;
  size_t deinterlacedSize_ = 0;
};

#endif  // TANSOQ_SESSION_VIDEO_DECODER_H
