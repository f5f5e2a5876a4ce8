// The codec decoders behind the video stream decoder (video_decoder.h): one
// class per codec library (the older H.264 among them), each writing straight into its picture buffer,
// which is then packed in place to the visible size in YV12 order (Y, V, U,
// rows back to back). The wrapper keeps the frame being decoded in a
// TsqVideoFrame that the codec decoder reads and updates: the time stamp and
// frame type a picture leaves with, whether the decoder is open and whether
// the next key frame re-opens it, the pictures ready, and the pictures a
// closed H.264 decoder still held.
#ifndef TANSOQ_SESSION_VIDEO_CODECS_H
#define TANSOQ_SESSION_VIDEO_CODECS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "avcdec.h"
#include "mpeg4_dec.h"
#include "session/decoder.h"
#include "tqavcdec.h"
#include "trmpeg2dec.h"
#include "vtr264dec.h"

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

// A picture a decoder still held when it closed or its stream ended, packed.
struct TsqHeldPicture {
  std::vector<uint8_t> yv12;
  uint32_t width, height, timeStamp, frameType;
};

// The frame being decoded, as the wrapper and its codec decoder share it.
struct TsqVideoFrame {
  uint32_t frameType = 0;
  uint32_t timeStamp = 0;
  uint16_t width = 0, height = 0;  // the frame's description
  uint16_t interlaceFlag = 0;
  bool interlaceHint = false;  // the stream says its pictures are interlaced
  bool open = false;    // a decoder is open
  bool reopen = true;   // the next key frame opens it anew
  uint32_t ready = 0;   // pictures ready in the codec decoder's buffer
  std::vector<TsqHeldPicture> held;
};

// How the two fields of an interlaced picture lie in its planes: none (a
// progressive picture, or one left as it is), interleaved line by line, or
// stacked (each plane's top field, then its bottom field).
enum class TsqFieldLayout { kNone, kInterleaved, kStacked };

// A codec decoder. Open makes the decoder for a key frame (anything open
// before is released first); Decode gives one frame to it. Both answer as
// CVTVDecoder::InputData does.
class CVideoCodec {
 public:
  explicit CVideoCodec(TsqVideoFrame* frame) : frame_(*frame) {}
  virtual ~CVideoCodec();
  CVideoCodec(const CVideoCodec&) = delete;
  CVideoCodec& operator=(const CVideoCodec&) = delete;

  // Reads what a key frame says about the stream before the decoder opens
  // (and may ask for a re-open through the frame's reopen flag).
  virtual TsqResult ReadKeyFrame(const uint8_t*, uint32_t) { return TSQ_IE_OK; }
  virtual TsqResult Open(const uint8_t* data, uint32_t length) = 0;
  virtual TsqResult Decode(const uint8_t* data, uint32_t length) = 0;
  // Frees the decoder and the picture buffer.
  virtual void Release();

  // Picture index of the last decode: packed YV12 of width x height. The
  // decode wrote count() pictures (the first at index 0, in display order).
  const uint8_t* picture(uint32_t index = 0) const { return pictures_ + size_t{index} * pictureStride_; }
  uint32_t count() const { return pictureCount_; }
  uint32_t width() const { return outWidth_; }
  uint32_t height() const { return outHeight_; }
  // Where the fields of the pictures handed out lie, for the deinterlacer.
  virtual TsqFieldLayout fields() const { return TsqFieldLayout::kNone; }

 protected:
  bool AllocatePictures(uint32_t width, uint32_t height);
  // The plane starts of a picture in the buffer, in Y, U, V order (the
  // buffer keeps V before U, as YV12 does).
  uint8_t* PlaneY() const { return pictures_; }
  uint8_t* PlaneU() const { return pictures_ + size_t{bufWidth_} * bufHeight_ * 5 / 4; }
  uint8_t* PlaneV() const { return pictures_ + size_t{bufWidth_} * bufHeight_; }
  // The whole buffer is the picture ready.
  void WholeBufferReady();

  TsqVideoFrame& frame_;
  // The buffer the decoder writes into, laid out for bufWidth_ x bufHeight_,
  // and the packed picture handed out (outWidth_ x outHeight_).
  uint8_t* pictures_ = nullptr;
  uint32_t bufWidth_ = 0, bufHeight_ = 0;
  uint8_t* scratch_ = nullptr;  // weaving of field pairs
  uint32_t outWidth_ = 0, outHeight_ = 0;
  size_t pictureStride_ = 0;   // bytes from one picture of the buffer to the next
  uint32_t pictureCount_ = 1;  // pictures the last decode wrote
};

// H.264 through Tansoq's own decoder one access unit at a time on the
// caller's thread, or, for a stream it refuses, through Gorvel's H.264
// decoder (it decodes on its own thread; the wrapper waits for each unit).
class CAvcVideoCodec final : public CVideoCodec {
 public:
  explicit CAvcVideoCodec(TsqVideoFrame* frame) : CVideoCodec(frame) {}
  ~CAvcVideoCodec() override;

  TsqResult ReadKeyFrame(const uint8_t* data, uint32_t length) override;
  TsqResult Open(const uint8_t* data, uint32_t length) override;
  TsqResult Decode(const uint8_t* data, uint32_t length) override;
  // Moves the pictures Tansoq's decoder still holds to the held list, then
  // frees the decoders.
  void Release() override;
  // The end of the stream: the pictures Tansoq's decoder still holds go to
  // the held list. TSQ_IE_OK when any is there to be handed out.
  TsqResult End();

 private:
  void Free();
  TsqResult OpenAvc();
  TsqResult OpenTqAvc();
  TsqResult DecodeAvc(const uint8_t* data, uint32_t length);
  TsqResult DecodeTqAvc(const uint8_t* data, uint32_t length);
  int32_t StartNewSequence(const uint8_t* data, uint32_t length, TrAvcDecFrame* frame);
  // Keeps a copy of the picture now in the buffer, with its time and type,
  // among the held pictures.
  void HoldPicture();
  static void* AllocTqAvc(void* user, size_t bytes);
  static void FreeTqAvc(void* user, void* block);
  TsqResult TakeTqAvcPicture(int32_t result, const TrAvcDecFrameInfo& info, int32_t outWidth, int32_t outHeight);
  TsqResult PackPicture(uint32_t pitch, uint32_t rows, bool fieldPair);
  void HoldWaitingTqAvc();
  bool StartsFrames(const uint8_t* data, uint32_t length);
  TsqResult FallBackToGorvel(const uint8_t* data, uint32_t length);
  void CloseAvc();
  static int32_t OnAvcPicture(int32_t status, AvcDecodeIo* io, AvcDecoder* decoder, int32_t context, void* user);

  // Reference frames asked for, and what the last sequence parameter set
  // says (coded size in whole macroblocks, rows cropped at top and bottom).
  int32_t refFrames_ = 2;
  int32_t spsWidth_ = 0, spsHeight_ = 0, cropTop_ = 0, cropBottom_ = 0;
  // The last key frame's sequence parameter set, and the one of a stream
  // Tansoq's decoder refused (that stream goes through Gorvel's decoder until
  // a key frame brings another set).
  std::vector<uint8_t> sps_;
  std::vector<uint8_t> refusedSps_;
  bool useTqAvc_ = true;  // the decoder the next open makes
  // Tansoq's decoder in its block, and the time stamps and frame types of
  // the access units whose pictures have not left (each picture leaves at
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
  // Gorvel's decoder and its memory blocks.
  AvcDecoder* avc_ = nullptr;
  void* avcBlocks_[AVCDEC_MAX_BLOCKS] = {};
  uint32_t avcSizes_[AVCDEC_MAX_BLOCKS] = {};
  // The access unit being decoded and its record: the decoder reads and
  // changes them on its own thread until the unit's picture callback has
  // returned, or, after a failure stopped it, until it is closed.
  std::vector<uint8_t> unit_;
  AvcDecodeIo avcIo_{};
  int32_t avcPictureStatus_[2] = {0, 0};
  std::atomic<bool> avcDelivered_{false};
  int32_t avcStatus_ = 0;
  int32_t avcOutWidth_ = 0, avcOutHeight_ = 0;
  int32_t avcFieldPair_ = 0;
};

// MJPEG through the JPEG decoder.
class CMjpegVideoCodec final : public CVideoCodec {
 public:
  explicit CMjpegVideoCodec(TsqVideoFrame* frame) : CVideoCodec(frame) {}
  ~CMjpegVideoCodec() override { Release(); }
  TsqResult Open(const uint8_t* data, uint32_t length) override;
  TsqResult Decode(const uint8_t* data, uint32_t length) override;
  void Release() override;

 private:
  void* mjpeg_ = nullptr;
  void* mjpegMemory_ = nullptr;
};

// MPEG-4 Part 2 through the MPEG-4 decoder: pictures in display order, each
// at the earliest time stamp of the frames decoded whose pictures have not
// left.
class CMpeg4VideoCodec final : public CVideoCodec {
 public:
  explicit CMpeg4VideoCodec(TsqVideoFrame* frame) : CVideoCodec(frame) {}
  ~CMpeg4VideoCodec() override { Release(); }
  TsqResult Open(const uint8_t* data, uint32_t length) override;
  TsqResult Decode(const uint8_t* data, uint32_t length) override;
  void Release() override;

 private:
  Mpeg4DecContext* mpeg4_ = nullptr;
  void* mpeg4Memory_ = nullptr;
  std::vector<uint32_t> mpeg4Times_;
};

// MPEG-2 through Tansoq's MPEG-2 decoder, made for the size of the stream's
// sequence header.
class CMpeg2VideoCodec final : public CVideoCodec {
 public:
  explicit CMpeg2VideoCodec(TsqVideoFrame* frame) : CVideoCodec(frame) {}
  ~CMpeg2VideoCodec() override { Release(); }
  // A key frame whose sequence header names another size than the open
  // decoder's re-opens it (the decoder keeps the size it was made for).
  TsqResult ReadKeyFrame(const uint8_t* data, uint32_t length) override;
  TsqResult Open(const uint8_t* data, uint32_t length) override;
  TsqResult Decode(const uint8_t* data, uint32_t length) override;
  void Release() override;
  // A decoder opened for an interlaced stream gives frames that hold both
  // fields, line by line.
  TsqFieldLayout fields() const override { return interlaced_ ? TsqFieldLayout::kInterleaved : TsqFieldLayout::kNone; }

 private:
  TrMpeg2DecContext* mpeg2_ = nullptr;
  void* mpeg2Memory_ = nullptr;
  uint32_t mpeg2Width_ = 0, mpeg2Height_ = 0;
  bool interlaced_ = false;  // opened for a stream marked as interlaced
};

// The older H.264 of the own devices through its decoder: a packet of one,
// two or three pictures (frame types I, P, 0x1004 and 0x1005) behind their
// 20-byte picture headers, the pictures in display order, each in a slot of
// its own in the buffer. A decoder made for an interlaced stream writes each
// plane's top field, then its bottom field.
class CVtr264VideoCodec final : public CVideoCodec {
 public:
  explicit CVtr264VideoCodec(TsqVideoFrame* frame) : CVideoCodec(frame) {}
  ~CVtr264VideoCodec() override { Release(); }
  // Made for the frame's width (a multiple of 16), height and interlace flag.
  TsqResult Open(const uint8_t* data, uint32_t length) override;
  TsqResult Decode(const uint8_t* data, uint32_t length) override;
  void Release() override;
  // Stacked fields when the decoder was made for fields; a stream marked as
  // interlaced whose pictures are coded as frames holds its fields line by
  // line.
  TsqFieldLayout fields() const override {
    return interlace_ ? TsqFieldLayout::kStacked
                      : frame_.interlaceHint ? TsqFieldLayout::kInterleaved : TsqFieldLayout::kNone;
  }

 private:
  VTR264DEC_HANDLE vtr_ = nullptr;
  void* vtrMemory_ = nullptr;
  uint32_t interlace_ = 0;
  // Where the decoder writes V and U within a picture's slot: 16-byte
  // aligned, as it needs; packed behind the luma afterwards.
  size_t planeV_ = 0, planeU_ = 0;
};

#endif  // TANSOQ_SESSION_VIDEO_CODECS_H
