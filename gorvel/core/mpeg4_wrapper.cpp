// The MPEG-4 visual wrapper: one access unit per Decode call, decoded in the
// call. Pictures leave in display order: a stream that may hold B-VOPs gives
// its first picture one unit late, and a unit holding only the end-of-sequence
// code (00 00 01 B1) gives the picture still held back.
#include <new>

#include "core/aligned_buffer.h"
#include "core/video_wrapper_support.h"
#include "core/video_wrappers.h"
#include "gorvel.h"
#include "media_start_code.h"
#include "mpeg4_dec.h"

namespace {

class CMPEG4Decoder : public IVBaseDecoder {
 public:
  // Reads the layer header: width and height into info.
  int32_t GetStreamInfo(const uint8_t* data, int32_t length, VDEC_STREAM_INFO* info) override {
    if (!data || !info || length <= 0) return VDEC_ERR_ARGUMENT;
    int32_t interlace = 0;
    MPEG4DEC_STREAM_INFO stream{0, 0, &interlace};
    const int32_t r = MPEG4DEC_GetStreamInfo(data, length, &stream);
    // A layer that uses coding tools the decoder lacks (data partitioning,
    // global motion, sprites, ...) or a size it is not made for.
    if (r == MPEG4DEC_E_UNSUPPORTED || (r == MPEG4DEC_E_SIZE && length >= 4)) return VDEC_ERR_UNSUPPORTED;
    if (r != MPEG4DEC_OK) return VDEC_ERR_CODEC;
    if (CheckLayerTools(data, length, stream.width, stream.height) == MPEG4DEC_E_UNSUPPORTED) {
      return VDEC_ERR_UNSUPPORTED;
    }
    info->width = stream.width;
    info->height = stream.height;
    info->interlaced = interlace != 0 ? 1 : 0;
    layerInterlaced_ = interlace != 0;
    return VDEC_OK;
  }

  int32_t Open(const VDEC_OPEN_PARAM* param, int32_t, VDEC_PictureCallback, void*) override {
    if (!param) return VDEC_ERR_ARGUMENT;
    handle_ = nullptr;
    width_ = param->width;
    height_ = param->height;
    interlaced_ = param->interlaced != 0;
    MPEG4DEC_PARAM p{nullptr, 0, param->width, param->height};
    if (MPEG4DEC_GetMemSize(&p) != MPEG4DEC_OK) return VDEC_ERR_CODEC;
    if (memory_.AllocateOne(static_cast<size_t>(p.size), false) != VDEC_OK) return VDEC_ERR_MEMORY;
    p.memory = static_cast<uint8_t*>(memory_.Block(0));
    Mpeg4DecContext* handle = nullptr;
    if (MPEG4DEC_Create(&p, &handle) != MPEG4DEC_OK) return VDEC_ERR_CODEC;
    MPEG4DEC_EnableUserData(handle, 1);
    handle_ = handle;
    return VDEC_OK;
  }

  int32_t Decode(const VDEC_DECODE_INPUT* input, DECODE_OUTPUT_INFO* info, int32_t* pictures) override {
    const int32_t r = CheckDecodeArguments(input, info, pictures);
    if (r != VDEC_OK) return r;
    *info = DECODE_OUTPUT_INFO{};
    *pictures = 0;
    if (!handle_) return VDEC_ERR_NOT_OPEN;
    if (!PictureFits(input->pictureSize, width_, height_)) return VDEC_ERR_ARGUMENT;
    const PicturePlanes planes = PlanesOf(input->picture, input->pictureSize);
    MPEG4DEC_IO io{};
    io.plane[0][0] = planes.y;
    io.plane[0][1] = planes.u;
    io.plane[0][2] = planes.v;
    io.data = input->data;
    io.length = input->dataLength;
    if (MPEG4DEC_Decode(handle_, &io) != MPEG4DEC_OK) return VDEC_ERR_CODEC;
    if (!io.picture) return VDEC_OK;
    // Interlaced pictures of standard definition and up leave deinterlaced.
    // The decoder always writes frames, the two fields' rows alternating.
    if ((interlaced_ || layerInterlaced_) && PictureDeinterlacer::Applies(width_, height_)) {
      const int32_t d = deinterlacer_.Run(input->picture, input->pictureSize, width_, height_, true);
      if (d != VDEC_OK) return d;
    }
    info->frameType = io.vopType == 0 ? GRV_PICTURE_I : io.vopType == 1 ? GRV_PICTURE_P : GRV_PICTURE_B;
    const uint8_t* block = nullptr;
    const int32_t blockLength = MPEG4DEC_GetUserData(handle_, &block);
    if (blockLength > 0) ExtractWatermark(block, blockLength, &info->watermark, &info->watermarkLength);
    *pictures = 1;
    return 1;
  }

  int32_t Reset(int32_t) override { return VDEC_ERR_UNSUPPORTED; }

 private:
  // The decoder's stream reader reads a layer header only up to its size;
  // the coding tools behind it are read by a decoder made for that size.
  // One is made here for the headers in front of the first VOP of data
  // (nothing is decoded): its answer to them, MPEG4DEC_E_UNSUPPORTED for a
  // layer with tools it does not decode, or MPEG4DEC_OK.
  static int32_t CheckLayerTools(const uint8_t* data, int32_t length, int32_t width, int32_t height) {
    int32_t headers = length;
    const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    for (size_t i = MediaStartCode_Find(data, n, 0); i + 3 < n; i = MediaStartCode_Find(data, n, i + 3)) {
      if (data[i + 3] == 0xB6) {
        headers = static_cast<int32_t>(i);
        break;
      }
    }
    MPEG4DEC_PARAM p{nullptr, 0, width, height};
    if (headers < 4 || MPEG4DEC_GetMemSize(&p) != MPEG4DEC_OK) return MPEG4DEC_OK;
    CodecMemory memory;
    if (memory.AllocateOne(static_cast<size_t>(p.size), false) != VDEC_OK) return MPEG4DEC_OK;
    p.memory = static_cast<uint8_t*>(memory.Block(0));
    Mpeg4DecContext* handle = nullptr;
    if (MPEG4DEC_Create(&p, &handle) != MPEG4DEC_OK) return MPEG4DEC_OK;
    // No picture leaves a new decoder for headers alone: the planes are
    // never written.
    uint8_t unused[16];
    MPEG4DEC_IO io{};
    io.plane[0][0] = io.plane[0][1] = io.plane[0][2] = unused;
    io.data = data;
    io.length = headers;
    return MPEG4DEC_Decode(handle, &io) == MPEG4DEC_E_UNSUPPORTED ? MPEG4DEC_E_UNSUPPORTED : MPEG4DEC_OK;
  }

  int32_t width_ = 0, height_ = 0;
  bool interlaced_ = false, layerInterlaced_ = false;
  Mpeg4DecContext* handle_ = nullptr;
  CodecMemory memory_;
  PictureDeinterlacer deinterlacer_;
};

}  // namespace

int32_t NewMpeg4Wrapper(IVBaseDecoder** out) {
  *out = new (std::nothrow) CMPEG4Decoder;
  return *out ? VDEC_OK : VDEC_ERR_MEMORY;
}
