// The dispatcher of the elementary-stream header parsers, the start-code
// searches they share, and the small parsers (older H.264 frame codes, MJPEG,
// SVAC).
#include <cstring>

#include "esparse/es_bit_reader.h"
#include "esparse/es_parse_internal.h"
#include "media_start_code.h"

static_assert(sizeof(ES_FRAME_INFO) == 16, "ES_FRAME_INFO is a 16-byte record");
static_assert(offsetof(ES_FRAME_INFO, frameType) == 4 && offsetof(ES_FRAME_INFO, interlaced) == 6 &&
                  offsetof(ES_FRAME_INFO, reserved) == 8 && offsetof(ES_FRAME_INFO, frameRate) == 12,
              "ES_FRAME_INFO layout");

namespace esparse {

bool StartCodeAt(const uint8_t* d, size_t n, size_t pos, StartCode* sc) {
  if (n < 4 || pos > n - 4) return false;
  if (d[pos] != 0 || d[pos + 1] != 0) return false;
  if (d[pos + 2] == 0 && d[pos + 3] == 1) {
    *sc = {pos, 4};
    return true;
  }
  if (d[pos + 2] == 1) {
    *sc = {pos, 3};
    return true;
  }
  return false;
}

bool FindStartCode(const uint8_t* d, size_t n, size_t from, StartCode* sc) {
  if (n < 4) return false;
  const size_t code = MediaStartCode_Find(d, n, from);
  if (code >= n) return false;
  if (code > from && d[code - 1] == 0) {
    *sc = {code - 1, 4};
    return true;
  }
  if (code + 3 >= n) return false;
  *sc = {code, 3};
  return true;
}

bool FindStartCode3(const uint8_t* d, size_t n, size_t from, size_t* pos) {
  const size_t code = MediaStartCode_Find(d, n, from);
  if (code + 3 >= n) return false;
  *pos = code;
  return true;
}

namespace {

int32_t ParseVtr264(const uint8_t* d, size_t n, ES_FRAME_INFO* out) {
  if (n < 2) return ES_ERR_DATA;
  switch (d[0] | (d[1] << 8)) {
    case 0x1003:
      out->frameType = ES_FRAME_I;
      return ES_OK;
    case 0x1004:
      out->frameType = ES_FRAME_P;
      return ES_OK;
    case 0x1005:
      out->frameType = ES_FRAME_B;
      return ES_OK;
    default:
      return ES_ERR_NOT_FOUND;
  }
}

// SVAC sequence header, read from the byte after its NAL header. Writes
// nothing unless the whole header up to its timing was read. Its timing
// words are mostly zero bits, so a writer escapes them: the emulation
// prevention bytes are dropped while reading.
void ParseSvacSequenceHeader(const uint8_t* d, size_t n, ES_FRAME_INFO* out) {
  EsBitReader r(d, n, true);
  r.Skip(16);
  r.Ue();
  r.Skip(2);
  r.Ue();
  r.Ue();
  uint64_t width = (uint64_t{r.Ue()} + 1) * 16;
  uint64_t height = (uint64_t{r.Ue()} + 1) * 16;
  const bool progressive = r.Flag();
  r.Skip(1);
  if (r.Flag()) {
    width *= 2;
    height *= 2;
  }
  float rate = 0;
  if (r.Flag()) {  // VUI
    if (r.Flag()) {
      const uint32_t unitsInTick = r.Bits(32);
      const uint32_t timeScale = r.Bits(32);
      r.Skip(1);  // fixed_frame_rate_flag
      rate = unitsInTick ? static_cast<float>(timeScale / unitsInTick) : 0.0f;
    }
    if (r.Flag()) return;  // HRD parameters are not supported: the header is dropped
    r.Ue();
  }
  if (r.Failed() || width > 0xFFFF || height > 0xFFFF) return;
  out->width = static_cast<uint16_t>(width);
  out->height = static_cast<uint16_t>(height);
  out->interlaced = progressive ? 0 : 1;
  out->frameRate = rate;
}

}  // namespace

int32_t ParseSvac(const uint8_t* d, size_t n, ES_FRAME_INFO* out) {
  if (n < 5 || d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 1) return ES_ERR_DATA;
  if (((d[4] >> 2) & 0x0F) == 7) ParseSvacSequenceHeader(d + 5, n - 5, out);
  size_t p = 0;
  while (FindStartCode3(d, n, p, &p)) {
    const int type = (d[p + 3] >> 2) & 0x0F;
    if (type == 3 || type == 4) {
      out->frameType = ES_FRAME_I;
      return ES_OK;
    }
    if (type == 1 || type == 2) {
      if (n - p < 15) return ES_ERR_NOT_FOUND;
      EsBitReader r(d + p + 4, n - p - 4, false);
      r.Ue();
      r.Skip(8);
      if (type == 2) {
        out->frameType = ES_FRAME_I;
        return ES_OK;
      }
      r.Ue();
      const uint32_t sliceType = r.Ue();
      out->frameType = (sliceType == 2 || sliceType == 5)   ? ES_FRAME_I
                       : (sliceType == 0 || sliceType == 3) ? ES_FRAME_P
                                                            : ES_FRAME_B;
      return ES_OK;
    }
    p += 3;
  }
  return ES_ERR_NOT_FOUND;
}

}  // namespace esparse

extern "C" int32_t ESParse_GetFrameInfo(uint32_t codec, const uint8_t* data, uint32_t length, ES_FRAME_INFO* out) {
  if (!data || length == 0 || !out) return ES_ERR_DATA;
  const size_t n = length;
  switch (codec) {
    case ES_CODEC_VTR264:
      return esparse::ParseVtr264(data, n, out);
    case ES_CODEC_MPEG2:
      return esparse::ParseMpeg2(data, n, out);
    case ES_CODEC_MPEG4:
      return esparse::ParseMpeg4(data, n, out);
    case ES_CODEC_MJPEG:
      out->frameType = ES_FRAME_I;
      return ES_OK;
    case ES_CODEC_HEVC:
      return esparse::ParseHevc(data, n, out);
    case ES_CODEC_SVAC:
      return esparse::ParseSvac(data, n, out);
    case ES_CODEC_H264:
      return esparse::ParseH264(data, n, out);
    default:
      return ES_ERR_NOT_FOUND;
  }
}

extern "C" int32_t ESParse_Mpeg4Vops(const uint8_t* layer, uint32_t layerLength, const uint8_t* data, uint32_t length,
                                     ES_MPEG4_VOP* vops, uint32_t capacity, uint32_t* count) {
  if (!data || length == 0 || (!vops && capacity) || !count) return ES_ERR_DATA;
  return esparse::Mpeg4Vops(layer, layer ? layerLength : 0, data, length, vops, capacity, count);
}

extern "C" int32_t ESParse_GetShownSize(uint32_t codec, const uint8_t* data, uint32_t length, uint16_t* width,
                                        uint16_t* height) {
  if (!data || length == 0 || !width || !height) return ES_ERR_DATA;
  if (codec == ES_CODEC_H264) return esparse::H264ShownSize(data, length, width, height);
  ES_FRAME_INFO info{};
  const int32_t r = ESParse_GetFrameInfo(codec, data, length, &info);
  // A picture of a stream without a sequence header here states no size.
  if ((r != ES_OK && !info.width) || !info.width || !info.height) return r != ES_OK ? r : ES_ERR_NOT_FOUND;
  *width = info.width;
  *height = info.height;
  return ES_OK;
}

extern "C" int32_t ESParse_H264PictureOrder(const uint8_t* data, uint32_t length, ES_H264_ORDER* state,
                                            int32_t* poc, int32_t* idr) {
  if (!data || !state || !poc || !idr || length < 5) return ES_ERR_DATA;
  return esparse::H264PictureOrder(data, length, state, poc, idr);
}

extern "C" const char* ESParse_ResultText(int32_t code) {
  switch (code) {
    case ES_OK: return "Success";
    case ES_ERR_NOT_FOUND: return "Unknown codec, or no usable picture header";
    case ES_ERR_DATA: return "Null data or output, or data too short or of the wrong start";
    default: return "unknown result code";
  }
}
