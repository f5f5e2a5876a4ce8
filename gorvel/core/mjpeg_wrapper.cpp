// The MJPEG wrapper: JPEG pictures through the MJPEG decoder, one picture per
// access unit, decoded in the Decode call.
#include <new>

#include "core/aligned_buffer.h"
#include "core/video_wrapper_support.h"
#include "core/video_wrappers.h"
#include "mjpeg_dec.h"

namespace {

class CMJPEGDecoder : public IVBaseDecoder {
 public:
  ~CMJPEGDecoder() override { ParkCodecMemory(ParkedKind::kMjpeg, memory_); }

  // Reads the frame header: width and height into info; the sampling layout,
  // component count and coding mode are kept for Open.
  int32_t GetStreamInfo(const uint8_t* data, int32_t length, VDEC_STREAM_INFO* info) override {
    if (!data || !info || length <= 0) return VDEC_ERR_ARGUMENT;
    const uint8_t* copy = input_.CopyPadded(data, static_cast<size_t>(length));
    if (!copy) return VDEC_ERR_MEMORY;
    MJPEGDEC_SAMPLING_INFO sampling{};
    MJPEGDEC_STREAM_INFO stream{0, 0, &sampling};
    if (MJPEGDEC_GetStreamInfo(copy, length, &stream) != MJPEGDEC_OK) return VDEC_ERR_CODEC;
    sampling_ = sampling;
    info->width = static_cast<int32_t>(stream.width);
    info->height = static_cast<int32_t>(stream.height);
    return VDEC_OK;
  }

  // param->option is the decode scale: pictures come out at 1 / 2^option of
  // their size (0 whole, up to MJPEGDEC_ScaleLimit of the layout).
  int32_t Open(const VDEC_OPEN_PARAM* param, int32_t, VDEC_PictureCallback, void*) override {
    if (!param) return VDEC_ERR_ARGUMENT;
    handle_ = nullptr;
    const int32_t shift = param->option;
    if (shift < 0 || shift > 3) return VDEC_ERR_ARGUMENT;
    // The picture's size at the scale, by ceiling division.
    width_ = static_cast<int32_t>((int64_t{param->width} + (1 << shift) - 1) >> shift);
    height_ = static_cast<int32_t>((int64_t{param->height} + (1 << shift) - 1) >> shift);
    MJPEGDEC_PARAM p{nullptr, 0, param->width, param->height, &sampling_};
    if (MJPEGDEC_GetMemSizeScaled(&p, shift) != MJPEGDEC_OK) return VDEC_ERR_CODEC;
    // The block of the last picture serves again when it is large enough (the
    // decoder writes only what a picture needs); else the block the last
    // MJPEG decoder closed left, else a fresh one, untouched.
    if (!memory_.Block(0) || memory_.Sizes()[0] < p.size) {
      memory_.Release();
      memory_.Sizes()[0] = static_cast<uint32_t>(p.size);
      if (!TakeParkedCodecMemory(ParkedKind::kMjpeg, memory_, true) && memory_.AllocateOne(p.size, false) != VDEC_OK) {
        return VDEC_ERR_MEMORY;
      }
    }
    p.memory = static_cast<uint8_t*>(memory_.Block(0));
    MJPEGDEC_HANDLE handle = nullptr;
    if (MJPEGDEC_CreateScaled(&p, shift, &handle) != MJPEGDEC_OK) return VDEC_ERR_CODEC;
    MJPEGDEC_EnableUserData(handle, 1);
    handle_ = handle;
    return VDEC_OK;
  }

  int32_t Decode(const VDEC_DECODE_INPUT* input, DECODE_OUTPUT_INFO* info, int32_t* pictures) override {
    const int32_t r = CheckDecodeArguments(input, info, pictures);
    if (r != VDEC_OK) return r;
    *info = DECODE_OUTPUT_INFO{};
    *pictures = 0;
    if (!handle_) return VDEC_ERR_NOT_OPEN;
    // The decoder writes width & ~1 by height & ~1 samples.
    if (!PictureFits(input->pictureSize, width_ & ~1, height_ & ~1)) return VDEC_ERR_ARGUMENT;
    const uint8_t* data = input_.CopyPadded(input->data, static_cast<size_t>(input->dataLength));
    if (!data) return VDEC_ERR_MEMORY;

    const PicturePlanes planes = PlanesOf(input->picture, input->pictureSize);
    MJPEGDEC_IO io{};
    io.plane[0] = planes.y;
    io.plane[1] = planes.u;
    io.plane[2] = planes.v;
    io.data = data;
    io.length = input->dataLength;
    if (MJPEGDEC_Decode(handle_, &io) != MJPEGDEC_OK) return VDEC_ERR_CODEC;

    // Odd sizes come out one column or row smaller: the chroma planes move to
    // where a picture of that size has them, so the picture stays packed.
    if (io.widthOut != width_ || io.heightOut != height_) {
      const size_t luma = static_cast<size_t>(io.widthOut) * io.heightOut;
      Plat_MemMove(input->picture + luma, planes.u, luma / 4);
      Plat_MemMove(input->picture + luma * 5 / 4, planes.v, luma / 4);
      info->cropped = 1;
      info->croppedWidth = io.widthOut != width_ ? io.widthOut : 0;
      info->croppedHeight = io.heightOut != height_ ? io.heightOut : 0;
    }
    const uint8_t* block = nullptr;
    const int32_t blockLength = MJPEGDEC_GetUserData(handle_, &block);
    if (blockLength > 0) ExtractWatermark(block, blockLength, &info->watermark, &info->watermarkLength);
    *pictures = 1;
    return 1;
  }

  int32_t Reset(int32_t) override { return VDEC_ERR_UNSUPPORTED; }

 private:
  MJPEGDEC_SAMPLING_INFO sampling_{};
  int32_t width_ = 0, height_ = 0;
  void* handle_ = nullptr;
  CodecMemory memory_;
  AlignedBuffer input_;
};

}  // namespace

int32_t NewMjpegWrapper(IVBaseDecoder** out) {
  *out = new (std::nothrow) CMJPEGDecoder;
  return *out ? VDEC_OK : VDEC_ERR_MEMORY;
}
