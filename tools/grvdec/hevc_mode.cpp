// grvdec --hevc [--threads N] [--plain] [--no-md5] <file.hevc>
//
// Decodes an H.265 Annex B stream with the studio's H.265 decoder (frame
// workers when N > 1) and prints one MD5 per picture in output order, over
// the cropped planes as ffmpeg's framemd5 computes it. Pictures are read
// where the decoder shows them (HEVCDEC_IO's view): nothing is copied. --plain pins the
// kernel tables to the plain kernels (as STUDIO_CPU_TIER=plain does);
// --no-md5 decodes only and prints nothing (what the benchmarks time).
// Exit status: 0 every access unit decoded, 1 one failed, 2 a usage or file
// error.
#include "hevc_mode.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "hevcdec.h"
#include "studio_test.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: grvdec --hevc [--threads N] [--plain] [--no-md5] <file.hevc>\n");
  return 2;
}

// The offsets of the Annex B start codes' NAL units: [begin, end) of each
// unit's header and payload.
struct Unit {
  size_t begin, end;
};
std::vector<Unit> SplitUnits(const std::vector<uint8_t>& s) {
  std::vector<Unit> units;
  size_t i = 0, start = SIZE_MAX;
  const size_t n = s.size();
  while (i + 2 < n) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      if (start != SIZE_MAX) {
        size_t e = i;
        while (e > start && s[e - 1] == 0) --e;
        units.push_back({start, e});
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  if (start != SIZE_MAX && start < n) units.push_back({start, n});
  return units;
}

int Type(const std::vector<uint8_t>& s, const Unit& u) { return (s[u.begin] >> 1) & 0x3F; }

// After a picture's slices, a new access unit starts at a parameter set,
// prefix SEI, access unit delimiter or slice whose first_slice_segment flag is
// set (the units before a picture's first slice belong to its access unit).
bool StartsAccessUnit(const std::vector<uint8_t>& s, const Unit& u, bool sawSlice) {
  const int t = Type(s, u);
  if (t < 32) return sawSlice && u.end - u.begin > 2 && (s[u.begin + 2] & 0x80);
  return sawSlice && (t == 32 || t == 33 || t == 34 || t == 35 || t == 39);
}

struct Run {
  bool digest = true;
  int32_t sampleBytes = 1;
  int32_t crop[4] = {0, 0, 0, 0};  // the conformance window: left, right, top, bottom luma samples
  std::vector<std::string> md5;
  int failed = 0;
};

// Appends the window's rows of one plane of `rowBytes` a row and `rows` rows,
// rows `stride` bytes apart; the crop is in samples of that plane.
void AppendWindow(std::string* all, const uint8_t* plane, int32_t stride, int32_t rowBytes, int32_t rows,
                  int32_t b, int32_t left, int32_t right, int32_t top, int32_t bottom) {
  const size_t width = static_cast<size_t>(rowBytes - (left + right) * b);
  for (int32_t y = top; y < rows - bottom; ++y) {
    all->append(reinterpret_cast<const char*>(plane) + static_cast<ptrdiff_t>(y) * stride + left * b, width);
  }
}

int32_t OnPicture(int32_t result, HEVCDEC_IO* io, HevcDecoder*, int32_t, void* user) {
  Run* run = static_cast<Run*>(user);
  if (result == HEVCDEC_ERR_DECODE) ++run->failed;
  if (result == HEVCDEC_OK && run->digest) {
    // The decoder writes the coded picture; the MD5 covers the conformance
    // window, as ffmpeg crops it (the offsets are even in 4:2:0).
    const int32_t b = run->sampleBytes, rowBytes = io->out_row_bytes, rows = io->out_rows;
    const int32_t* c = run->crop;
    std::string all;
    AppendWindow(&all, io->out_plane[0], io->out_stride[0], rowBytes, rows, b, c[0], c[1], c[2], c[3]);
    for (int i = 1; i < 3; ++i) {
      AppendWindow(&all, io->out_plane[i], io->out_stride[i], rowBytes / 2, rows / 2, b, c[0] / 2, c[1] / 2,
                   c[2] / 2, c[3] / 2);
    }
    run->md5.push_back(studio_test::Md5Hex(all.data(), all.size()));
  }
  return 0;
}

}  // namespace

int HevcMode(int argc, char** argv) {
  int threads = 1;
  Run run;
  const char* path = nullptr;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
      if (threads < 1 || threads > 8) return Usage();
    } else if (std::strcmp(argv[i], "--plain") == 0) {
      // The decoder lives in the media library, which reads the tier from
      // the environment when it first fills a table.
      setenv("STUDIO_CPU_TIER", "plain", 1);
    } else if (std::strcmp(argv[i], "--no-md5") == 0) {
      run.digest = false;
    } else if (argv[i][0] == '-' || path) {
      return Usage();
    } else {
      path = argv[i];
    }
  }
  if (!path) return Usage();
  // Only regular files: a pipe or device could hold the tool.
  struct stat st;
  std::ifstream in;
  if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) in.open(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "grvdec: cannot open %s\n", path);
    return 2;
  }
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<Unit> units = SplitUnits(stream);

  // The sequence parameter set sizes the decoder.
  HEVCDEC_SEQ_INFO seq{};
  HEVCDEC_STREAM_INFO info{0, 0, &seq};
  bool haveSps = false;
  for (const Unit& u : units) {
    if (Type(stream, u) != 33) continue;
    std::vector<uint8_t> nal(stream.begin() + static_cast<ptrdiff_t>(u.begin),
                             stream.begin() + static_cast<ptrdiff_t>(u.end));
    nal.resize(nal.size() + 8);
    haveSps = HEVCDEC_ParseSps(nal.data(), static_cast<int32_t>(u.end - u.begin), &info) == HEVCDEC_OK;
    break;
  }
  if (!haveSps) {
    std::fprintf(stderr, "grvdec: %s: no usable sequence parameter set\n", path);
    return 2;
  }
  run.sampleBytes = seq.high_bit_depth ? 2 : 1;
  run.crop[0] = seq.conf_left;
  run.crop[1] = seq.conf_right;
  run.crop[2] = seq.conf_top;
  run.crop[3] = seq.conf_bottom;
  HEVCDEC_CODING_INFO ci{seq.ref_pic_count, seq.high_bit_depth, seq.ctb_log2_size};
  uint32_t sizes[HEVCDEC_MAX_BUFFERS] = {};
  HEVCDEC_PARAM p{};
  p.width = info.width;
  p.height = info.height;
  p.coding_info = &ci;
  p.buffer_sizes = sizes;
  p.thread_count = threads;
  p.thread_mode = 0;
  if (HEVCDEC_GetMemSize(&p) != HEVCDEC_OK) {
    std::fprintf(stderr, "grvdec: %s: the decoder refuses the stream's size\n", path);
    return 2;
  }
  std::vector<void*> buffers(HEVCDEC_MAX_BUFFERS, nullptr);
  for (int i = 0; i < HEVCDEC_MAX_BUFFERS; ++i) {
    if (sizes[i]) buffers[i] = std::malloc(sizes[i]);
  }
  p.buffers = buffers.data();
  HevcDecoder* dec = nullptr;
  int status = 0;
  if (HEVCDEC_Create(&p, &dec) != HEVCDEC_OK) {
    std::fprintf(stderr, "grvdec: %s: the decoder did not start\n", path);
    status = 2;
  } else {
    HEVCDEC_SetOutputCallback(dec, OnPicture, &run);
    // Each access unit keeps its own copy (the decoder rewrites it) and tag
    // until the decoder is done with it.
    struct Au {
      HEVCDEC_IO io;
      std::vector<uint8_t> data;
      int32_t tag;
    };
    std::vector<std::unique_ptr<Au>> aus;
    auto submit = [&](size_t begin, size_t end) {
      auto au = std::make_unique<Au>();
      au->data.assign(stream.begin() + static_cast<ptrdiff_t>(begin), stream.begin() + static_cast<ptrdiff_t>(end));
      au->data.resize(au->data.size() + 8);
      au->tag = static_cast<int32_t>(aus.size());
      std::memset(&au->io, 0, sizeof(au->io));
      au->io.view = 1;
      au->io.data = au->data.data();
      au->io.length = static_cast<int32_t>(end - begin);
      au->io.tag = &au->tag;
      aus.push_back(std::move(au));
      HEVCDEC_Decode(dec, &aus.back()->io);
    };
    // Access units as Annex B byte ranges, start codes included.
    size_t auBegin = SIZE_MAX;
    bool sawSlice = false;
    for (const Unit& u : units) {
      const size_t at = u.begin >= 4 && stream[u.begin - 4] == 0 ? u.begin - 4 : u.begin - 3;
      if (auBegin != SIZE_MAX && StartsAccessUnit(stream, u, sawSlice)) {
        submit(auBegin, at);
        auBegin = SIZE_MAX;
        sawSlice = false;
      }
      if (auBegin == SIZE_MAX) auBegin = at;
      sawSlice = sawSlice || Type(stream, u) < 32;
    }
    if (auBegin != SIZE_MAX) submit(auBegin, stream.size());
    HEVCDEC_IO drain;
    std::memset(&drain, 0, sizeof(drain));
    int32_t tag = -1;
    drain.view = 1;
    drain.tag = &tag;
    HEVCDEC_Drain(dec, &drain);
    HEVCDEC_Destroy(dec);
    for (const std::string& m : run.md5) std::printf("%s\n", m.c_str());
    if (run.failed > 0) {
      std::fprintf(stderr, "grvdec: %s: %d access units failed\n", path, run.failed);
      status = 1;
    }
  }
  for (void* b : buffers) std::free(b);
  return status;
}
