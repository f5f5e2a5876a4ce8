// grvdec: decodes an H.264 byte stream (Annex B) with the studio's decoder and
// prints the MD5 of every picture in display order, one line each, as
// ffmpeg's framemd5 computes it over the cropped I420 picture. A damaged
// picture's line ends in " damaged".
//
//   grvdec [--threads N] [--plain] [--no-md5] <file.264>
//   grvdec --grv [--start MS] [--end MS] [--audio] [--key-frames] <file>
//
// The second form decodes any file through the decode library's exported
// functions (see grv_mode.cpp).
//
// --threads N  decoder threads, 1 to 8 (default 1)
// --plain      plain C++ kernels only (STUDIO_CPU_TIER=plain does the same)
// --no-md5     decode only and print nothing (what the benchmarks time)
// Exit status: 0 every picture complete, 1 a damaged or missing picture,
// 2 a usage or file error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "avc_file_decoder.h"
#include "grv_mode.h"
#include "plat.h"
#include "studio_cpu.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: grvdec [--threads N] [--plain] [--no-md5] <file.264>\n"
               "       grvdec --grv [--start MS] [--end MS] [--audio] [--key-frames] <file>\n");
  return 2;
}

// Reads a regular file whole; pipes, devices and folders are refused.
bool ReadWholeFile(const char* path, std::vector<uint8_t>* out) {
  PlatFile file = Plat_OpenFile(path, PLAT_FILE_READ);
  const int64_t size = Plat_GetFileSize(file);
  bool ok = size >= 0 && static_cast<uint64_t>(size) <= UINT32_MAX;
  if (ok) {
    out->resize(static_cast<size_t>(size));
    ok = Plat_ReadFile(file, static_cast<uint32_t>(size), out->data()) == static_cast<uint32_t>(size);
  }
  Plat_CloseFile(file);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--grv") == 0) return GrvMode(argc - 2, argv + 2);
  AvcFileOptions options;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      options.threads = std::atoi(argv[++i]);
      if (options.threads < 1 || options.threads > 8) return Usage();
    } else if (std::strcmp(argv[i], "--plain") == 0) {
      uint32_t mask = 0;
      StudioCpu_MaskFromName("plain", &mask);
      options.tierMask = mask;
    } else if (std::strcmp(argv[i], "--no-md5") == 0) {
      options.digest = false;
    } else if (argv[i][0] == '-' || path) {
      return Usage();
    } else {
      path = argv[i];
    }
  }
  if (!path) return Usage();
  std::vector<uint8_t> stream;
  if (!ReadWholeFile(path, &stream)) {
    std::fprintf(stderr, "grvdec: cannot open %s: not a readable regular file\n", path);
    return 2;
  }
  const AvcFileResult r = AvcFile_Decode(stream, options);
  if (!r.error.empty()) {
    std::fprintf(stderr, "grvdec: %s: %s\n", path, r.error.c_str());
    return 2;
  }
  bool clean = r.failedUnits == 0;
  for (const AvcPictureDigest& p : r.pictures) {
    const bool damaged = p.status != 1;
    if (options.digest) std::printf("%s%s\n", p.md5.c_str(), damaged ? " damaged" : "");
    clean = clean && !damaged;
  }
  if (r.firstFailedUnit >= 0) {
    // The first access unit that fell short, by its place in decode order.
    std::fprintf(stderr, "grvdec: %s: picture %d (decode order) %s, decoder status 0x%08x; %d of %d without a picture\n",
                 path, r.firstFailedUnit, r.firstFailedStatus == static_cast<int32_t>(0x80000005) ? "damaged" : "not decoded",
                 static_cast<unsigned>(r.firstFailedStatus), r.failedUnits, r.accessUnits);
  }
  return clean ? 0 : 1;
}
