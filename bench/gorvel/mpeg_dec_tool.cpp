// mpeg_dec_tool: decodes an MPEG-2 or an MPEG-4 visual elementary stream with
// the studio's decoders on one thread and prints the MD5 of every picture in
// display order, one line each, as ffmpeg's framemd5 computes it over the
// I420 picture (even sizes). The whole file is read first, so a timed run
// measures reading the file once and decoding. MPEG-2 pictures are taken as
// the decoder's own planes (Mpeg2Dec_DecodeView), as a player that shows or
// converts them would, so no run copies a picture it does not need.
//
//   mpeg_dec_tool --mpeg2|--mpeg4 [--no-md5|--raw] <file>
//
// --no-md5  decode only and print nothing (what the benchmark times)
// --raw     write the pictures as raw I420 instead of their MD5s
// STUDIO_CPU_TIER=plain pins the plain kernels.
// Exit status: 0 every call accepted, 1 a decoding error, 2 a usage or file error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "media_start_code.h"
#include "mpeg2dec.h"
#include "mpeg4_dec.h"
#include "studio_test.h"

namespace {

struct AlignedFree {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Block = std::unique_ptr<uint8_t, AlignedFree>;

bool g_raw = false;  // --raw: pictures instead of MD5s

Block AlignedBlock(size_t n) { return Block(static_cast<uint8_t*>(std::aligned_alloc(64, (n + 63) / 64 * 64))); }

// The I420 picture a decoder writes into: three 16-byte aligned planes.
struct Picture {
  Picture(int w, int h) : width(w), height(h), luma(size_t(w) * h), chroma(size_t(w / 2) * (h / 2)) {
    block = AlignedBlock(luma + 2 * chroma + 64);
    plane[0] = block.get();
    plane[1] = plane[0] + (luma + 15) / 16 * 16;
    plane[2] = plane[1] + (chroma + 15) / 16 * 16;
  }
  void Print() const {
    std::vector<uint8_t> all(plane[0], plane[0] + luma);
    all.insert(all.end(), plane[1], plane[1] + chroma);
    all.insert(all.end(), plane[2], plane[2] + chroma);
    Print(all);
  }
  // The picture of the planes of a view, rows at their strides.
  void Print(const media::Mpeg2DecView& view) const {
    std::vector<uint8_t> all;
    all.reserve(luma + 2 * chroma);
    for (int c = 0; c < 3; ++c) {
      const int w = c ? width / 2 : width, h = c ? height / 2 : height;
      for (int r = 0; r < h; ++r) {
        const uint8_t* row = view.plane[c] + size_t(r) * size_t(view.stride[c]);
        all.insert(all.end(), row, row + w);
      }
    }
    Print(all);
  }
  static void Print(const std::vector<uint8_t>& all) {
    if (g_raw) {
      std::fwrite(all.data(), 1, all.size(), stdout);
    } else {
      std::printf("%s\n", studio_test::Md5Hex(all.data(), all.size()).c_str());
    }
  }
  int width, height;
  size_t luma, chroma;
  Block block;
  uint8_t* plane[3] = {};
};

// The offsets of the next start code at or after i (s.size() when none).
size_t NextStartCode(const std::vector<uint8_t>& s, size_t i) {
  const size_t code = MediaStartCode_Find(s.data(), s.size(), i);
  return code + 3 < s.size() ? code : s.size();
}

// MPEG-2: access units begin at a sequence, group or picture header and hold
// one picture.
int DecodeMpeg2(const std::vector<uint8_t>& s, bool md5) {
  const size_t seq = [&] {
    for (size_t i = NextStartCode(s, 0); i < s.size(); i = NextStartCode(s, i + 4)) {
      if (s[i + 3] == 0xB3) return i;
    }
    return s.size();
  }();
  if (seq + 7 > s.size()) {
    std::fprintf(stderr, "no sequence header\n");
    return 2;
  }
  const int width = (s[seq + 4] << 4) | (s[seq + 5] >> 4);
  const int height = ((s[seq + 5] & 15) << 8) | s[seq + 6];
  MPEG2DEC_PARAM p{nullptr, 0, width, height};
  if (MPEG2DEC_GetMemSize(&p) != MPEG2DEC_OK) return 1;
  Block memory = AlignedBlock(static_cast<size_t>(p.memorySize));
  p.memory = memory.get();
  Mpeg2DecContext* dec = nullptr;
  if (MPEG2DEC_Create(&p, &dec) != MPEG2DEC_OK) return 1;
  Picture out(width, height);
  int status = 0;
  auto call = [&](const uint8_t* data, size_t n, bool flush) {
    MPEG2DEC_IO io{};
    for (int c = 0; c < 3; ++c) io.picture[0][c] = out.plane[c];
    io.input = data;
    io.inputLength = static_cast<int32_t>(n);
    media::Mpeg2DecView view{};
    const media::Result r =
        flush ? media::Mpeg2Dec_FlushView(dec, &io, &view) : media::Mpeg2Dec_DecodeView(dec, &io, &view);
    if (r == media::kOk) {
      if (md5) out.Print(view);
      return true;
    }
    if (r != media::kNoPicture) status = 1;
    return false;
  };
  size_t start = 0;
  bool hasPicture = false;
  for (size_t i = NextStartCode(s, 0); i < s.size(); i = NextStartCode(s, i + 4)) {
    const uint8_t code = s[i + 3];
    if ((code == 0xB3 || code == 0xB8 || code == 0x00) && hasPicture) {
      call(s.data() + start, i - start, false);
      start = i;
      hasPicture = false;
    }
    if (code == 0x00) hasPicture = true;
  }
  if (start < s.size()) call(s.data() + start, s.size() - start, false);
  while (call(nullptr, 0, true)) {
  }
  return status;
}

// MPEG-4: access units end with one VOP (the headers before it go with it).
int DecodeMpeg4(const std::vector<uint8_t>& s, bool md5) {
  MPEG4DEC_STREAM_INFO info{};
  if (MPEG4DEC_GetStreamInfo(s.data(), static_cast<int32_t>(s.size()), &info) != MPEG4DEC_OK) {
    std::fprintf(stderr, "no layer header\n");
    return 2;
  }
  MPEG4DEC_PARAM p{nullptr, 0, info.width, info.height};
  if (MPEG4DEC_GetMemSize(&p) != MPEG4DEC_OK) return 1;
  Block memory = AlignedBlock(static_cast<size_t>(p.size));
  p.memory = memory.get();
  Mpeg4DecContext* dec = nullptr;
  if (MPEG4DEC_Create(&p, &dec) != MPEG4DEC_OK) return 1;
  Picture out(info.width, info.height);
  int status = 0;
  auto call = [&](const uint8_t* data, size_t n, bool flush) {
    MPEG4DEC_IO io{};
    for (int c = 0; c < 3; ++c) io.plane[0][c] = out.plane[c];
    io.data = data;
    io.length = static_cast<int32_t>(n);
    const int32_t r = flush ? MPEG4DEC_Flush(dec, &io) : MPEG4DEC_Decode(dec, &io);
    if (r != MPEG4DEC_OK) {
      if (!flush) status = 1;
      return false;
    }
    if (io.picture && md5) out.Print();
    return io.picture != 0;
  };
  size_t start = 0;
  bool haveVop = false;
  for (size_t i = NextStartCode(s, 0); i < s.size(); i = NextStartCode(s, i + 3)) {
    if (haveVop) {
      call(s.data() + start, i - start, false);
      start = i;
      haveVop = false;
    }
    if (s[i + 3] == 0xB6) haveVop = true;
  }
  if (start < s.size()) call(s.data() + start, s.size() - start, false);
  while (call(nullptr, 0, true)) {
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  int kind = 0;
  bool md5 = true;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--mpeg2")) {
      kind = 2;
    } else if (!std::strcmp(argv[i], "--mpeg4")) {
      kind = 4;
    } else if (!std::strcmp(argv[i], "--no-md5")) {
      md5 = false;
    } else if (!std::strcmp(argv[i], "--raw")) {
      g_raw = true;
    } else if (!path && argv[i][0] != '-') {
      path = argv[i];
    } else {
      path = nullptr;
      break;
    }
  }
  if (!kind || !path) {
    std::fprintf(stderr, "usage: mpeg_dec_tool --mpeg2|--mpeg4 [--no-md5|--raw] <file>\n");
    return 2;
  }
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", path);
    return 2;
  }
  std::vector<uint8_t> s(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(s.data()), static_cast<std::streamsize>(s.size()))) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 2;
  }
  return kind == 2 ? DecodeMpeg2(s, md5) : DecodeMpeg4(s, md5);
}
