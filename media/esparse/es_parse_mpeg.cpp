// MPEG-2 video and MPEG-4 Part 2: picture type from the picture (or VOP)
// header, size and frame rate from the sequence header (or video object
// layer) before it.
#include "esparse/es_bit_reader.h"
#include "esparse/es_parse_internal.h"

namespace esparse {

namespace {

// The frame rate of a sequence header at s (frame_rate_code, the low nibble
// of its eighth byte), scaled by the (n + 1) / (d + 1) of an MPEG-2 sequence
// extension at x when there is one; 0 for a reserved or forbidden code.
float Mpeg2FrameRate(const uint8_t* s, const uint8_t* x) {
  static const double kRates[9] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
  const uint8_t code = s[7] & 0x0F;
  if (code < 1 || code > 8) return 0;
  double rate = kRates[code];
  if (x) rate = rate * ((x[9] >> 5 & 3) + 1) / ((x[9] & 0x1F) + 1);
  return static_cast<float>(rate);
}

}  // namespace

int32_t ParseMpeg2(const uint8_t* d, size_t n, ES_FRAME_INFO* out) {
  if (n < 4) return ES_ERR_NOT_FOUND;
  bool haveSequence = false;
  size_t sequence = 0;
  const uint8_t* extension = nullptr;  // the sequence extension after it
  size_t p = 0;
  while (FindStartCode3(d, n, p, &p)) {
    const uint8_t code = d[p + 3];
    if (code == 0xB3) {
      haveSequence = true;
      sequence = p;
      extension = nullptr;
    } else if (code == 0xB5) {
      // A sequence extension is 10 bytes up to its rate fields, and no
      // start code begins inside them.
      bool whole = haveSequence && p + 9 < n && d[p + 4] >> 4 == 1;
      for (size_t i = p + 4; whole && i <= p + 9 && i + 2 < n; ++i) {
        whole = !(d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1);
      }
      if (whole) extension = d + p;
    } else if (code == 0x00) {
      if (p + 5 >= n) return ES_ERR_NOT_FOUND;
      const int type = (d[p + 5] >> 3) & 7;
      if (type < 1 || type > 3) return ES_ERR_NOT_FOUND;
      if (haveSequence && sequence + 7 < n) {
        // The sequence header before this picture gives the rate, and the
        // size of an I picture: horizontal_size_value and
        // vertical_size_value.
        const uint8_t* s = d + sequence;
        const float rate = Mpeg2FrameRate(s, extension);
        if (rate > 0) out->frameRate = rate;
        if (type == 1) {
          out->width = static_cast<uint16_t>((s[4] << 4) | (s[5] >> 4));
          out->height = static_cast<uint16_t>(((s[5] & 0x0F) << 8) | s[6]);
        }
      }
      out->frameType = type == 1 ? ES_FRAME_I : type == 2 ? ES_FRAME_P : ES_FRAME_B;
      return ES_OK;
    }
    p += 3;
  }
  return ES_ERR_NOT_FOUND;
}

namespace {

struct Mpeg4Layer {
  uint32_t width;
  uint32_t height;
  bool interlaced;
  float frameRate;  // 0 without a fixed VOP rate
  int timeBits;     // of a VOP header's vop_time_increment
};

int BitsFor(uint32_t value) {
  int bits = 0;
  while (value) {
    ++bits;
    value >>= 1;
  }
  return bits;
}

// Video object layer header from the byte after its start code (ISO/IEC
// 14496-2 clause 6.2.3). False when it is cut off or not a rectangular
// layer of at least 32 x 32 pixels.
bool ParseVideoObjectLayer(const uint8_t* d, size_t n, Mpeg4Layer* vol) {
  EsBitReader r(d, n, false);
  r.Skip(1);  // random_accessible_vol
  r.Skip(8);  // video_object_type_indication
  uint32_t verid = 1;
  if (r.Flag()) {  // is_object_layer_identifier
    verid = r.Bits(4);
    r.Skip(3);
  }
  if (r.Bits(4) == 15) r.Skip(16);  // extended pixel aspect ratio
  if (r.Flag()) {                   // vol_control_parameters
    r.Skip(3);                      // chroma_format, low_delay
    if (r.Flag()) r.Skip(79);       // VBV parameters
  }
  const uint32_t shape = r.Bits(2);
  if (shape == 3 && verid != 1) r.Skip(4);
  r.Skip(1);
  const uint32_t resolution = r.Bits(16);
  r.Skip(1);
  vol->frameRate = 0;
  vol->timeBits = resolution > 1 ? BitsFor(resolution - 1) : 1;
  if (r.Flag()) {  // fixed_vop_rate
    const uint32_t increment = r.Bits(vol->timeBits);
    if (resolution >= 1 && increment > 0) {
      const double durationMs = 1000.0 * increment / resolution;
      vol->frameRate = static_cast<float>(1000.0 / durationMs);
    }
  }
  vol->width = vol->height = 0;
  vol->interlaced = false;
  if (shape == 0) {
    r.Skip(1);
    vol->width = r.Bits(13);
    r.Skip(1);
    vol->height = r.Bits(13);
    r.Skip(1);
    vol->interlaced = r.Flag();
  }
  return !r.Failed() && vol->width >= 32 && vol->height >= 32;
}

// The first video object layer header in d (from its start code on).
bool FindVideoObjectLayer(const uint8_t* d, size_t n, Mpeg4Layer* vol) {
  size_t p = 0;
  while (FindStartCode3(d, n, p, &p)) {
    if (d[p + 3] >= 0x20 && d[p + 3] <= 0x2F) return ParseVideoObjectLayer(d + p + 4, n - p - 4, vol);
    if (d[p + 3] == 0xB6) return false;  // the layer comes before the planes
    p += 3;
  }
  return false;
}

}  // namespace

int32_t Mpeg4Vops(const uint8_t* layer, size_t layerLength, const uint8_t* d, size_t n, ES_MPEG4_VOP* vops,
                  uint32_t capacity, uint32_t* count) {
  Mpeg4Layer vol{};
  if (!FindVideoObjectLayer(d, n, &vol) && !(layer && FindVideoObjectLayer(layer, layerLength, &vol))) {
    return ES_ERR_NOT_FOUND;
  }
  uint32_t found = 0;
  size_t p = 0;
  while (FindStartCode3(d, n, p, &p)) {
    if (d[p + 3] == 0xB6) {
      // vop_coding_type, modulo_time_base (ones ended by a zero), a marker,
      // vop_time_increment, a marker, vop_coded (ISO/IEC 14496-2 6.2.5).
      EsBitReader r(d + p + 4, n - p - 4, false);
      const uint32_t type = r.Bits(2);
      while (r.Flag()) {
      }
      r.Skip(1 + vol.timeBits + 1);
      const bool coded = r.Flag();
      if (r.Failed()) break;  // cut off: not a VOP that can be told
      if (found < capacity) {
        vops[found].offset = static_cast<uint32_t>(p);
        vops[found].frameType = type == 0 ? ES_FRAME_I : type == 2 ? ES_FRAME_B : ES_FRAME_P;
        vops[found].coded = coded ? 1 : 0;
      }
      ++found;
    }
    p += 3;
  }
  *count = found;
  return found ? ES_OK : ES_ERR_NOT_FOUND;
}

int32_t ParseMpeg4(const uint8_t* d, size_t n, ES_FRAME_INFO* out) {
  if (n < 4 || d[0] != 0 || d[1] != 0 || d[2] != 1) return ES_ERR_DATA;
  bool layerSeen = false;
  size_t p = 0;
  while (FindStartCode3(d, n, p, &p)) {
    const uint8_t code = d[p + 3];
    if (code >= 0x20 && code <= 0x2F && !layerSeen) {
      layerSeen = true;
      Mpeg4Layer vol;
      if (!ParseVideoObjectLayer(d + p + 4, n - p - 4, &vol)) return ES_ERR_DATA;
      out->width = static_cast<uint16_t>(vol.width);
      out->height = static_cast<uint16_t>(vol.height);
      out->interlaced = vol.interlaced ? 1 : 0;
      if (vol.frameRate > 0) out->frameRate = vol.frameRate;
    } else if (code == 0xB6) {
      if (p + 4 >= n) return ES_ERR_NOT_FOUND;
      switch (d[p + 4] >> 6) {
        case 0:
          out->frameType = ES_FRAME_I;
          return ES_OK;
        case 1:
          out->frameType = ES_FRAME_P;
          return ES_OK;
        case 2:
          out->frameType = ES_FRAME_B;
          return ES_OK;
        default:  // sprite VOP
          return ES_ERR_NOT_FOUND;
      }
    }
    p += 3;
  }
  return ES_ERR_NOT_FOUND;
}

}  // namespace esparse
