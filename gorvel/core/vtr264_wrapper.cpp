// The wrapper of the older H.264 of the own container (codec id 1): camera
// packets of one to three pictures, decoded in the Decode call. Every access
// unit stands in the caller's memory right behind its 20-byte block header,
// which is the first picture's header: the decoder is given the unit with it.
#include <new>

#include "core/aligned_buffer.h"
#include "core/video_wrapper_support.h"
#include "core/video_wrappers.h"
#include "vtr264dec.h"

namespace {

constexpr int32_t kBlockHeader = 20;

class CVTR264Decoder : public IVBaseDecoder {
 public:
  // The packets carry no stream header: the picture size and interlacing
  // come from the container's group header, through Open.
  int32_t GetStreamInfo(const uint8_t*, int32_t, VDEC_STREAM_INFO*) override { return VDEC_ERR_UNSUPPORTED; }

  int32_t Open(const VDEC_OPEN_PARAM* param, int32_t, VDEC_PictureCallback, void*) override {
    if (!param) return VDEC_ERR_ARGUMENT;
    handle_ = nullptr;
    width_ = param->width;
    height_ = param->height;
    interlace_ = param->interlaced ? 1 : 0;
    depth_ = 0;
    VTR264DEC_PARAM p{nullptr, 0, param->width, param->height, &interlace_};
    if (VTR264DEC_GetMemSize(&p) != VTR264DEC_OK) return VDEC_ERR_CODEC;
    if (memory_.AllocateOne(p.size) != VDEC_OK) return VDEC_ERR_MEMORY;
    p.memory = memory_.Block(0);
    VTR264DEC_HANDLE handle = nullptr;
    if (VTR264DEC_Create(&p, &handle) != VTR264DEC_OK) return VDEC_ERR_CODEC;
    VTR264DEC_EnableUserData(handle, 1);
    VTR264DEC_SetDecodeDepth(handle, 0);
    handle_ = handle;
    return VDEC_OK;
  }

  int32_t Decode(const VDEC_DECODE_INPUT* input, DECODE_OUTPUT_INFO* info, int32_t* pictures) override {
    const int32_t r = CheckDecodeArguments(input, info, pictures);
    if (r != VDEC_OK) return r;
    *info = DECODE_OUTPUT_INFO{};
    *pictures = 0;
    if (!handle_) return VDEC_ERR_NOT_OPEN;
    if (input->decodeDepth != depth_) {
      depth_ = input->decodeDepth;
      VTR264DEC_SetDecodeDepth(handle_, depth_);
    }
    // Packets of several pictures fill up to three pictures, one after another.
    const bool multi = input->frameType == VTR264_FRAME_PB || input->frameType == VTR264_FRAME_PBB;
    const int32_t sets = multi ? 3 : 1;
    const int32_t one = input->pictureSize / sets;
    if (!PictureFits(one, width_, height_)) return VDEC_ERR_ARGUMENT;
    if (input->dataLength > INT32_MAX - kBlockHeader) return VDEC_ERR_ARGUMENT;
    const int32_t length = input->dataLength + kBlockHeader;
    const uint8_t* data = input_.CopyPadded(input->data - kBlockHeader, static_cast<size_t>(length));
    if (!data) return VDEC_ERR_MEMORY;

    VTR264DEC_FRAME_INFO frame{input->frameType, 0, 0};
    VTR264DEC_IO io{};
    // The codec checks every plane of the sets it fills; sets it does not
    // fill repeat the last one.
    for (int32_t s = 0; s < 3; ++s) {
      const PicturePlanes planes = PlanesOf(input->picture + static_cast<ptrdiff_t>(s < sets ? s : sets - 1) * one, one);
      io.slot[s][0] = planes.y;
      io.slot[s][1] = planes.u;
      io.slot[s][2] = planes.v;
    }
    io.data = data;
    io.length = length;
    io.frameInfo = &frame;
    if (VTR264DEC_Decode(handle_, &io) != VTR264DEC_OK) return VDEC_ERR_CODEC;
    const uint8_t* block = nullptr;
    const int32_t blockLength = VTR264DEC_GetUserData(handle_, &block);
    if (blockLength > 0) {
      info->watermark = block;
      info->watermarkLength = blockLength;
    }
    // Interlaced pictures of standard definition and up leave deinterlaced;
    // the decoder writes each plane's top field, then its bottom field.
    if (interlace_ && PictureDeinterlacer::Applies(width_, height_)) {
      for (int32_t k = 0; k < frame.pictures && k < sets; ++k) {
        const int32_t d = deinterlacer_.Run(input->picture + static_cast<ptrdiff_t>(k) * one, one, width_, height_, false);
        if (d != VDEC_OK) {
          info->watermark = nullptr;
          info->watermarkLength = 0;
          return d;
        }
      }
    }
    *pictures = frame.pictures;
    return frame.pictures;
  }

  int32_t Reset(int32_t) override { return VDEC_ERR_UNSUPPORTED; }

 private:
  uint32_t interlace_ = 0;
  int32_t width_ = 0, height_ = 0, depth_ = 0;
  VTR264DEC_HANDLE handle_ = nullptr;
  CodecMemory memory_;
  AlignedBuffer input_;
  PictureDeinterlacer deinterlacer_;
};

}  // namespace

int32_t NewVtr264Wrapper(IVBaseDecoder** out) {
  *out = new (std::nothrow) CVTR264Decoder;
  return *out ? VDEC_OK : VDEC_ERR_MEMORY;
}
