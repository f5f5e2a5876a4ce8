// Stored RTP streams from outside as the RTP splitter meets them: the input
// itself as a stream (of H.264 and AAC, and of JPEG and G.711), and a valid stream of the RTP muxer (H.264 key and P
// pictures, AAC) damaged at places the input chooses, each fed in blocks of
// sizes the input chooses, the way the push worker feeds it. Any bytes give
// frames or nothing, never a read or write outside the buffers, and every
// call takes bytes, gives a frame or waits for more: the splitter cannot
// stall on a stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/byte_order.h"
#include "mux/rtp_muxer.h"
#include "session/rtp_splitter.h"

namespace {

using Bytes = std::vector<uint8_t>;

TsqStreamDesc Desc(bool jpeg = false) {
  TsqStreamDesc d{};
  d.systemFormat = TSQ_FORMAT_RTP;
  d.videoCodec = jpeg ? TSQ_VIDEO_MJPEG : TSQ_VIDEO_H264;
  d.audioCodec = jpeg ? TSQ_AUDIO_G711A : TSQ_AUDIO_AAC;
  d.videoPayloadType = jpeg ? 26 : 96;
  d.audioPayloadType = jpeg ? 8 : 104;
  d.channels = 2;
  d.bitsPerSample = 16;
  d.sampleRate = 44100;
  return d;
}

void Mux(CRTPMuxer& m, uint32_t type, uint32_t ms, const Bytes& data, Bytes* stream) {
  TsqMuxFrame f{};
  f.systemFormat = TSQ_FORMAT_RTP;
  f.videoCodec = TSQ_VIDEO_H264;
  f.audioCodec = TSQ_AUDIO_AAC;
  f.frameType = type;
  f.timeStamp = ms;
  f.width = 352;
  f.height = 288;
  f.frameRate = 25;
  f.channels = 2;
  f.sampleRate = 44100;
  if (m.InputFrame(&f, data.data(), static_cast<uint32_t>(data.size())) != TSQ_IE_OK) abort();
  TsqMuxOutput out{};
  const uint8_t* p;
  uint32_t n;
  while (m.GetOutput(&out, &p, &n) == TSQ_IE_OK) {
    uint8_t length[4];
    formats::StoreLE32(length, n);
    stream->insert(stream->end(), length, length + 4);
    stream->insert(stream->end(), p, p + n);
  }
}

// Key pictures (with the private packets), P pictures of several packets,
// sound frames of one and of several packets.
const Bytes& ValidStream() {
  static const Bytes stream = [] {
    Bytes s;
    CRTPMuxer m;
    Bytes key = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xBF, 0xE5, 0xC0, 0x44,
                 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80, 0, 0, 0, 1, 0x65, 0x88, 0x84};
    key.resize(4000, 0x5A);
    Bytes p = {0, 0, 0, 1, 0x41, 0x9A};
    p.resize(1500, 0x33);
    for (uint32_t g = 0; g < 2; ++g) {
      Mux(m, TSQ_FRAME_I, g * 120, key, &s);
      Mux(m, TSQ_FRAME_P, g * 120 + 40, p, &s);
      for (uint32_t a = 0; a < 2; ++a) {
        Bytes aac(a ? 1600 : 200, 0x21);
        const size_t len = aac.size();
        aac[0] = 0xFF, aac[1] = 0xF1, aac[2] = 0x50, aac[3] = static_cast<uint8_t>(0x80 | len >> 11);
        aac[4] = static_cast<uint8_t>(len >> 3), aac[5] = static_cast<uint8_t>((len & 7) << 5 | 0x1F), aac[6] = 0xFC;
        Mux(m, TSQ_FRAME_AUDIO, g * 120 + a * 23, aac, &s);
      }
    }
    return s;
  }();
  return stream;
}

void Feed(const uint8_t* stream, size_t size, const uint8_t* sizes, size_t sizeCount, bool jpeg = false) {
  const TsqStreamDesc desc = Desc(jpeg);
  CRTPSplitter s;
  size_t used = 0, arrived = 0, b = 0;
  size_t calls = 0;
  bool more = true;
  while (used < size) {
    if (more) {
      more = false;
      const size_t step = sizeCount ? 1 + sizes[b++ % sizeCount] * 37u : size;
      arrived = arrived + step < size ? arrived + step : size;
    }
    int left = -1;
    const uint32_t r = s.InputData(&desc, stream + used, static_cast<int>(arrived - used), &left);
    if (left < 0 || static_cast<size_t>(left) > arrived - used) abort();
    const size_t before = used;
    used = arrived - static_cast<size_t>(left);
    if (r == TSQ_IE_OK) {
      TsqSplitFrame f;
      uint8_t* data = nullptr;
      int len = 0;
      if (s.GetFrame(&f, &data, &len) == TSQ_IE_OK) {
        if (!data || len <= 0 || f.kind > 2) abort();
        volatile uint8_t sink = data[0] ^ data[len - 1];
        (void)sink;
      }
    } else if (r == TSQ_IE_MORE_DATA) {
      // Waiting is only right when nothing was taken and the bytes do not
      // yet hold a whole record (at most 4 + 64 KiB).
      if (used == before) {
        if (arrived == size) break;
        if (arrived - used > 4 + CRtpDepacketiser::kMaxRecord) abort();
        more = true;
      }
    } else {
      abort();
    }
    if (used == arrived) more = true;
    if (++calls > 8 * size + 64) abort();  // no progress
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Copied to an exact-size buffer, so that a read past the end is seen.
  std::vector<uint8_t> raw(data, data + size);
  Feed(raw.data(), raw.size(), data, size < 8 ? size : 8);
  Feed(raw.data(), raw.size(), data, size < 4 ? size : 4, true);

  // The valid stream damaged: pairs of (position, value) from the input.
  Bytes damaged = ValidStream();
  for (size_t i = 0; i + 3 <= size && i < 96; i += 3) {
    const size_t at = (static_cast<size_t>(data[i]) << 8 | data[i + 1]) * 7 % damaged.size();
    damaged[at] ^= data[i + 2];
  }
  if (size && (data[0] & 1)) damaged.resize(damaged.size() - (data[size - 1] % 64));
  Feed(damaged.data(), damaged.size(), data, size < 16 ? size : 16);
  return 0;
}
