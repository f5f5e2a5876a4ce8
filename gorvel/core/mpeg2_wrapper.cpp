// The MPEG-2 wrapper: MPEG-2 video access units through the MPEG-2 decoder,
// decoded in the Decode call. Pictures come out in display order, so an I or
// P picture leaves with the next I or P picture's unit; a unit holding only
// the sequence end code gives the last one.
#include <cstring>
#include <new>

#include "core/aligned_buffer.h"
#include "core/video_wrapper_support.h"
#include "core/video_wrappers.h"
#include "gorvel.h"
#include "media_start_code.h"
#include "mpeg2dec.h"

namespace {

constexpr uint8_t kSequenceEnd[4] = {0, 0, 1, 0xB7};
// The largest picture the decoder is made for (MPEG2DEC_PARAM).
constexpr int32_t kMaxWidth = 4096, kMaxHeight = 2048;

class CMPEG2Decoder : public IVBaseDecoder {
 public:
  // Reads the size from the first sequence header in data, and whether the
  // sequence is interlaced from the sequence extension after it.
  // VDEC_ERR_UNSUPPORTED for a size the decoder is not made for, for chroma
  // other than 4:2:0, and for MPEG-1 video: a sequence header followed by
  // another start code than a sequence extension's (the decoder refuses
  // every MPEG-1 picture).
  int32_t GetStreamInfo(const uint8_t* data, int32_t length, VDEC_STREAM_INFO* info) override {
    if (!data || !info || length <= 0) return VDEC_ERR_ARGUMENT;
    const size_t n = static_cast<size_t>(length);
    for (size_t i = MediaStartCode_Find(data, n, 0); i + 7 <= n; i = MediaStartCode_Find(data, n, i + 3)) {
      if (data[i + 3] != 0xB3) continue;
      const int32_t width = (data[i + 4] << 4) | (data[i + 5] >> 4);
      const int32_t height = ((data[i + 5] & 15) << 8) | data[i + 6];
      if (width == 0 || height == 0 || ((width + 15) & ~15) > kMaxWidth || height > kMaxHeight) {
        return VDEC_ERR_UNSUPPORTED;
      }
      info->width = width;
      info->height = height;
      info->interlaced = 0;
      // MPEG-2 puts the sequence extension (identifier 1) right behind the
      // header: progressive_sequence is its thirteenth bit. A unit that ends
      // first does not tell.
      const size_t next = MediaStartCode_Find(data, n, i + 12);
      if (next + 4 < n && (data[next + 3] != 0xB5 || data[next + 4] >> 4 != 1)) return VDEC_ERR_UNSUPPORTED;
      for (size_t j = next; j + 5 < n; j = MediaStartCode_Find(data, n, j + 3)) {
        if (data[j + 3] == 0xB5 && data[j + 4] >> 4 == 1) {
          info->interlaced = (data[j + 5] & 0x08) ? 0 : 1;
          // chroma_format follows progressive_sequence: the decoder takes 4:2:0 (1) only.
          if (((data[j + 5] >> 1) & 3) != 1) return VDEC_ERR_UNSUPPORTED;
        }
        if (data[j + 3] == 0xB5 || data[j + 3] == 0xB8) continue;  // other extensions, group header
        break;
      }
      return VDEC_OK;
    }
    return VDEC_ERR_CODEC;
  }

  int32_t Open(const VDEC_OPEN_PARAM* param, int32_t, VDEC_PictureCallback, void*) override {
    if (!param) return VDEC_ERR_ARGUMENT;
    handle_ = nullptr;
    width_ = param->width;
    height_ = param->height;
    interlaced_ = param->interlaced != 0;
    heldType_ = fieldType_ = 0;
    fieldPending_ = false;
    MPEG2DEC_PARAM p{nullptr, 0, (param->width + 15) & ~15, param->height};
    if (MPEG2DEC_GetMemSize(&p) != MPEG2DEC_OK) return VDEC_ERR_CODEC;
    if (memory_.AllocateOne(static_cast<size_t>(p.memorySize), false) != VDEC_OK) return VDEC_ERR_MEMORY;
    p.memory = static_cast<uint8_t*>(memory_.Block(0));
    Mpeg2DecContext* handle = nullptr;
    if (MPEG2DEC_Create(&p, &handle) != MPEG2DEC_OK) return VDEC_ERR_CODEC;
    // The decoder gives each picture from its own buffers (at the padded
    // width); planes_ (16-byte aligned, rows packed at the padded width) takes
    // a picture the decoder must copy out first, when one unit decodes
    // another picture into the buffer of the picture it gives.
    codedWidth_ = p.width;
    const size_t luma = size_t(codedWidth_) * height_, chroma = luma / 4;
    if (!planes_.Reserve(luma + 2 * chroma + 64)) return VDEC_ERR_MEMORY;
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
    const uint8_t* data = input_.CopyPadded(input->data, static_cast<size_t>(input->dataLength));
    if (!data) return VDEC_ERR_MEMORY;

    uint8_t* y = planes_.data();
    const size_t luma = size_t(codedWidth_) * height_;
    MPEG2DEC_IO io{};
    io.picture[0][0] = y;
    io.picture[0][1] = y + (luma + 15) / 16 * 16;
    io.picture[0][2] = io.picture[0][1] + (luma / 4 + 15) / 16 * 16;
    io.input = data;
    io.inputLength = input->dataLength;
    const bool end = input->dataLength == 4 && std::memcmp(data, kSequenceEnd, 4) == 0;
    media::Mpeg2DecView view{};
    const media::Result result =
        end ? media::Mpeg2Dec_FlushView(handle_, &io, &view) : media::Mpeg2Dec_DecodeView(handle_, &io, &view);
    const uint32_t shownType = end ? heldType_ : FollowFrames(data, input->dataLength);
    if (end) heldType_ = 0;
    if (result == media::kNoPicture) return VDEC_OK;  // no picture from this unit
    if (result != media::kOk) return VDEC_ERR_CODEC;  // a damaged or refused unit
    info->frameType = shownType;

    // The view holds the picture only until the decoder's next call: it is
    // written into the caller's buffer here, once, and not kept. Interlaced
    // pictures of standard definition and up leave deinterlaced (the decoder
    // gives frames, the two fields' rows alternating), the deinterlacer
    // reading the view itself where its rows are packed.
    const bool deinterlace = interlaced_ && PictureDeinterlacer::Applies(width_, height_);
    int32_t d = VDEC_OK;
    if (deinterlace) {
      d = deinterlacer_.RunFrom(view.plane, view.stride, input->picture, input->pictureSize, width_, height_);
      if (d == VDEC_OK) {
        *pictures = 1;
        return *pictures;
      }
    }
    const PicturePlanes out = PlanesOf(input->picture, input->pictureSize);
    const int32_t w2 = width_ / 2;
    for (int32_t row = 0; row < height_; ++row) {
      std::memcpy(out.y + size_t(row) * width_, view.plane[0] + size_t(row) * view.stride[0], size_t(width_));
    }
    for (int32_t row = 0; row < height_ / 2; ++row) {
      std::memcpy(out.u + size_t(row) * w2, view.plane[1] + size_t(row) * view.stride[1], size_t(w2));
      std::memcpy(out.v + size_t(row) * w2, view.plane[2] + size_t(row) * view.stride[2], size_t(w2));
    }
    // Rows the deinterlacer cannot read where they are (a width the decoder
    // pads) are deinterlaced in the caller's buffer.
    if (deinterlace && d == VDEC_ERR_ARGUMENT) {
      d = deinterlacer_.Run(input->picture, input->pictureSize, width_, height_, true);
    }
    if (d != VDEC_OK) return d;
    *pictures = 1;
    return *pictures;
  }

  int32_t Reset(int32_t) override { return VDEC_ERR_UNSUPPORTED; }

 private:
  // Follows the frames that the pictures of a unit complete (a frame
  // picture, or the second field of a pair, which takes its first field's
  // type) in the decoder's display order: a B frame is shown at once, an I
  // or P frame when the next I or P frame completes. Gives the type of the
  // frame this unit lets out (0 when none or unknown).
  uint32_t FollowFrames(const uint8_t* data, int32_t length) {
    uint32_t shown = 0;
    uint32_t type = 0;  // of the picture header being read
    auto complete = [&](uint32_t frame) {
      if (frame == GRV_PICTURE_B) {
        shown = frame;
      } else {
        shown = heldType_;
        heldType_ = frame;
      }
    };
    const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    for (size_t p = MediaStartCode_Find(data, n, 0); p + 6 < n; p = MediaStartCode_Find(data, n, p + 3)) {
      if (data[p + 3] == 0x00) {
        if (type && !fieldPending_) complete(type);  // MPEG-1: no coding extension
        const int coding = (data[p + 5] >> 3) & 7;
        type = coding == 1 ? GRV_PICTURE_I : coding == 2 ? GRV_PICTURE_P : coding == 3 ? GRV_PICTURE_B : 0;
      } else if (data[p + 3] == 0xB5 && data[p + 4] >> 4 == 8 && type) {
        const int structure = data[p + 6] & 3;
        if (structure == 3) {
          complete(type);
        } else if (fieldPending_) {
          complete(fieldType_);
          fieldPending_ = false;
        } else {
          fieldPending_ = true;
          fieldType_ = type;
        }
        type = 0;
      }
    }
    if (type && !fieldPending_) complete(type);
    return shown;
  }

  uint32_t heldType_ = 0;   // of the I or P frame the decoder holds back
  uint32_t fieldType_ = 0;  // of a first field waiting for its second
  bool fieldPending_ = false;
  int32_t width_ = 0, height_ = 0, codedWidth_ = 0;
  bool interlaced_ = false;
  Mpeg2DecContext* handle_ = nullptr;
  PictureDeinterlacer deinterlacer_;
  CodecMemory memory_;
  AlignedBuffer input_, planes_;
};

}  // namespace

int32_t NewMpeg2Wrapper(IVBaseDecoder** out) {
  *out = new (std::nothrow) CMPEG2Decoder;
  return *out ? VDEC_OK : VDEC_ERR_MEMORY;
}
