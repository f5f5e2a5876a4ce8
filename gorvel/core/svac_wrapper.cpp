// The SVAC wrapper: one access unit per Decode call, decoded in the call.
// The decoder writes a picture of the open size; the rows that a coded height
// of 1088 or 736 adds below the visible picture are cropped, and a picture of
// two fields (written one field above the other) leaves woven into a frame.
#include <new>

#include "core/aligned_buffer.h"
#include "core/avc_wrapper.h"
#include "core/video_wrapper_support.h"
#include "core/video_wrappers.h"
#include "svacdec.h"

namespace {

// The sequence header's NAL unit type (bits 5..2 of the NAL header byte).
constexpr int kSequenceHeaderNal = 7;

class CSVACDecoder : public IVBaseDecoder {
 public:
  // Reads the sequence header that data begins with (behind a three- or
  // four-byte start code): its size goes into info and is kept as the coded
  // size, whose extra rows the crop removes. VDEC_STREAM_CHANGED when the
  // layering flag differs from the one kept (the decoder's memory depends on
  // it: Reset(1) and Open again); VDEC_OK otherwise, also when data does not
  // begin with a sequence header (nothing is read, the coded size becomes 0).
  // VDEC_ERR_CODEC for a header cut short, VDEC_ERR_UNSUPPORTED for a size
  // larger than the decoder takes.
  int32_t GetStreamInfo(const uint8_t* data, int32_t length, VDEC_STREAM_INFO* info) override {
    if (!data || !info || length < 5) return VDEC_ERR_ARGUMENT;
    int32_t header = -1;
    if (data[0] == 0 && data[1] == 0 && data[2] == 1) {
      header = 3;
    } else if (data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) {
      header = 4;
    }
    codedHeight_ = 0;
    if (header < 0 || ((data[header] >> 2) & 0x0F) != kSequenceHeaderNal) return VDEC_OK;
    SVACDEC_SEQ_INFO sequence{};
    SVACDEC_STREAM_INFO stream{0, 0, &sequence};
    const int32_t r = SVACDEC_GetStreamInfo(data + header + 1, length - header - 1, &stream);
    // 0: a header with HRD parameters, whose size was read before them.
    if (r != SVACDEC_OK && r != 0) return VDEC_ERR_CODEC;
    if (stream.width > SVACDEC_MAX_DIMENSION || stream.height > SVACDEC_MAX_DIMENSION) return VDEC_ERR_UNSUPPORTED;
    codedHeight_ = stream.height;
    if (codedHeight_ == 1088) cropBottom_ = 8;
    if (codedHeight_ == 736) cropBottom_ = 16;
    info->width = stream.width;
    info->height = stream.height;
    if (r != SVACDEC_OK) return VDEC_OK;
    if (sequence.scalable != scalable_) {
      scalable_ = sequence.scalable;
      return VDEC_STREAM_CHANGED;
    }
    return VDEC_OK;
  }

  int32_t Open(const VDEC_OPEN_PARAM* param, int32_t, VDEC_PictureCallback, void*) override {
    if (!param) return VDEC_ERR_ARGUMENT;
    handle_ = nullptr;
    width_ = param->width;
    height_ = param->height;
    SVACDEC_PARAM p{nullptr, 0, param->width, param->height, &scalable_};
    if (SVACDEC_GetMemSize(&p) != SVACDEC_OK) return VDEC_ERR_CODEC;
    // SVACDEC_Create clears the block before it lays the decoder out.
    if (memory_.AllocateOne(p.size, false) != VDEC_OK) return VDEC_ERR_MEMORY;
    p.memory = static_cast<uint8_t*>(memory_.Block(0));
    SvacDecContext* handle = nullptr;
    if (SVACDEC_Create(&p, &handle) != SVACDEC_OK || !handle) return VDEC_ERR_CODEC;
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
    // The decoder removes the emulation-prevention bytes in place: it reads
    // a copy.
    uint8_t* data = const_cast<uint8_t*>(input_.CopyPadded(input->data, static_cast<size_t>(input->dataLength)));
    if (!data) return VDEC_ERR_MEMORY;
    const PicturePlanes planes = PlanesOf(input->picture, input->pictureSize);
    int32_t fieldFlag = 0;
    SVACDEC_SURVEILLANCE_INFO surveillance{};
    SVACDEC_IO io{};
    io.plane[0][0] = planes.y;
    io.plane[0][1] = planes.u;
    io.plane[0][2] = planes.v;
    io.data = data;
    io.length = input->dataLength;
    io.fieldFlag = &fieldFlag;
    if (SVACDEC_Decode(handle_, &io, &surveillance) != SVACDEC_OK) return VDEC_ERR_CODEC;
    if (io.widthOut != width_ || io.heightOut != height_) return VDEC_ERR_CODEC;

    // Rows to drop: the bottom crop less the rows the open height already
    // leaves out.
    int32_t rows = 0;
    if (codedHeight_ >= height_) rows = cropBottom_ - (codedHeight_ - height_);
    if (rows < 0) rows = 0;
    const AvcPictureLayout layout{width_, height_, fieldFlag == 1};
    const AvcVisibleSize visible{width_ & ~1, (height_ - rows) & ~1};
    uint8_t* scratch = nullptr;
    if (layout.fieldPair) {
      if (!scratch_.Reserve(static_cast<size_t>(visible.width) * visible.height * 3 / 2)) return VDEC_ERR_MEMORY;
      scratch = scratch_.data();
    }
    if (visible.height <= 0 || !PackAvcPicture(input->picture, input->pictureSize, layout, visible, scratch)) {
      return VDEC_ERR_CODEC;
    }
    if (visible.height != height_) {
      info->cropped = 1;
      info->croppedHeight = visible.height;
    }
    *pictures = 1;
    return 1;
  }

  int32_t Reset(int32_t) override { return VDEC_ERR_UNSUPPORTED; }

 private:
  int32_t width_ = 0, height_ = 0;
  int32_t codedHeight_ = 0, cropBottom_ = 0;
  int32_t scalable_ = 0;  // the sequence's two-layer flag, which sizes the decoder's memory
  SvacDecContext* handle_ = nullptr;
  CodecMemory memory_;
  AlignedBuffer input_, scratch_;
};

}  // namespace

int32_t NewSvacWrapper(IVBaseDecoder** out) {
  *out = new (std::nothrow) CSVACDecoder;
  return *out ? VDEC_OK : VDEC_ERR_MEMORY;
}
