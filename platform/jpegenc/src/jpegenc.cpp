// 4:2:0 planar pictures to JPEG through libjpeg-turbo's raw-data interface,
// into a destination bounded by the caller's capacity.
#include "jpegenc.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace {

constexpr int kQuality = 95;

struct ErrorExit {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

void OnError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorExit*>(cinfo->err)->jump, 1); }
void OnMessage(j_common_ptr, int) {}

// The caller's buffer as the whole destination. The encoder asks for more
// room as soon as the buffer is full, before it knows whether another byte
// follows, so one spill block takes what comes after: a file that ends
// exactly at the capacity fits, one byte more fails.
struct BoundedDest {
  jpeg_destination_mgr base;
  bool spilled;
  JOCTET spill[512];
};

void DestInit(j_compress_ptr) {}
boolean DestFull(j_compress_ptr cinfo) {
  BoundedDest* dest = reinterpret_cast<BoundedDest*>(cinfo->dest);
  if (dest->spilled) ERREXIT(cinfo, JERR_BUFFER_SIZE);
  dest->spilled = true;
  dest->base.next_output_byte = dest->spill;
  dest->base.free_in_buffer = sizeof dest->spill;
  return TRUE;
}
void DestTerm(j_compress_ptr) {}

// The engine's pictures are studio range (luma 16-235, chroma 16-240 around
// 128); a JFIF file is read as full range, so samples are stretched on the
// way in or the picture looks washed out.
struct RangeTable {
  uint8_t luma[256], chroma[256];
  RangeTable() {
    for (int v = 0; v < 256; ++v) {
      const int y = ((v - 16) * 255 * 2 + 219) / (219 * 2);
      const int c = 128 + (v >= 128 ? ((v - 128) * 255 * 2 + 224) / (224 * 2) : -(((128 - v) * 255 * 2 + 224) / (224 * 2)));
      luma[v] = static_cast<uint8_t>(y < 0 ? 0 : y > 255 ? 255 : y);
      chroma[v] = static_cast<uint8_t>(c < 0 ? 0 : c > 255 ? 255 : c);
    }
  }
};
const RangeTable kRange;

// One plane copied through the range table into rows padded to whole blocks
// (the raw-data interface reads whole blocks), the last column and row repeated.
struct PaddedPlane {
  std::vector<uint8_t> bytes;
  std::vector<JSAMPROW> rows;
  void Fill(const uint8_t* src, uint32_t w, uint32_t h, uint32_t pw, uint32_t ph, const uint8_t* table) {
    bytes.resize(static_cast<size_t>(pw) * ph);
    rows.resize(ph);
    for (uint32_t y = 0; y < ph; ++y) {
      const uint8_t* s = src + static_cast<size_t>(y < h ? y : h - 1) * w;
      uint8_t* d = bytes.data() + static_cast<size_t>(y) * pw;
      for (uint32_t x = 0; x < w; ++x) d[x] = table[s[x]];
      std::memset(d + w, d[w - 1], pw - w);
      rows[y] = d;
    }
  }
};

}  // namespace

extern "C" uint32_t Pemba_ConvertToJpeg(const uint8_t* picture, uint32_t length, uint16_t width,
                                        uint16_t height, uint32_t format, uint8_t* out, uint32_t capacity,
                                        uint32_t* outLength) {
  if (outLength) *outLength = 0;
  // No file fits in nothing; the encoder would write its first byte before
  // looking at the room left.
  if (!picture || !out || !outLength || format != JPEGENC_YUV420 || capacity == 0) return 0;
  if (width == 0 || height == 0 || (width & 1) || (height & 1)) return 0;
  const uint32_t lumaSize = static_cast<uint32_t>(width) * height;
  if (length < lumaSize / 2 * 3) return 0;

  // Padded to whole 16x16 luma blocks and 8x8 chroma blocks.
  const uint32_t pw = (width + 15u) & ~15u, ph = (height + 15u) & ~15u;
  PaddedPlane planes[3];
  planes[0].Fill(picture, width, height, pw, ph, kRange.luma);
  planes[1].Fill(picture + lumaSize, width / 2, height / 2, pw / 2, ph / 2, kRange.chroma);
  planes[2].Fill(picture + lumaSize + lumaSize / 4, width / 2, height / 2, pw / 2, ph / 2, kRange.chroma);

  jpeg_compress_struct cinfo;
  ErrorExit error;
  BoundedDest dest;
  cinfo.err = jpeg_std_error(&error.base);
  error.base.error_exit = OnError;
  error.base.emit_message = OnMessage;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&cinfo);
    *outLength = 0;
    return 0;
  }
  jpeg_create_compress(&cinfo);
  dest.spilled = false;
  dest.base.next_output_byte = out;
  dest.base.free_in_buffer = capacity;
  dest.base.init_destination = DestInit;
  dest.base.empty_output_buffer = DestFull;
  dest.base.term_destination = DestTerm;
  cinfo.dest = &dest.base;

  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, JCS_YCbCr);
  jpeg_set_quality(&cinfo, kQuality, TRUE);
  cinfo.raw_data_in = TRUE;
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = 2;
  for (int c = 1; c < 3; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  for (uint32_t y = 0; y < ph; y += 16) {
    JSAMPARRAY blocks[3] = {planes[0].rows.data() + y, planes[1].rows.data() + y / 2,
                            planes[2].rows.data() + y / 2};
    jpeg_write_raw_data(&cinfo, blocks, 16);
  }
  jpeg_finish_compress(&cinfo);
  const bool fits = !dest.spilled || dest.base.free_in_buffer == sizeof dest.spill;
  *outLength = !fits ? 0 : dest.spilled ? capacity : capacity - static_cast<uint32_t>(dest.base.free_in_buffer);
  jpeg_destroy_compress(&cinfo);
  return fits ? 1 : 0;
}
