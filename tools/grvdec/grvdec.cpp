// grvdec: decodes an H.264 byte stream (Annex B) with the studio's decoder and
// prints the MD5 of every picture in display order, one line each, as
// ffmpeg's framemd5 computes it over the cropped I420 picture. A damaged
// picture's line ends in " damaged".
//
//   grvdec [--threads N] [--plain] [--no-md5] <file.264>
//   grvdec --grv [--start MS] [--end MS] [--audio] [--key-frames] <file>
//   grvdec --hevc [--threads N] [--plain] [--no-md5] <file.hevc>
//
// The second form decodes any file through the decode library's exported
// functions (see grv_mode.cpp); the third an H.265 byte stream with the
// H.265 decoder (see hevc_mode.cpp).
//
// --threads N  decoder threads, 1 to 8 (default 1)
// --plain      plain C++ kernels only (STUDIO_CPU_TIER=plain does the same)
// --no-md5     decode only and print nothing (what the benchmarks time)
// Exit status: 0 every picture complete, 1 a damaged or missing picture,
// 2 a usage or file error.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "avc_file_decoder.h"
#include "grv_mode.h"
#include "hevc_mode.h"
#include "studio_cpu.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: grvdec [--threads N] [--plain] [--no-md5] <file.264>\n"
               "       grvdec --grv [--start MS] [--end MS] [--audio] [--key-frames] <file>\n"
               "       grvdec --hevc [--threads N] [--plain] [--no-md5] <file.hevc>\n");
  return 2;
}

// A regular file mapped for reading; pipes, devices and folders are refused.
// Decoding reads it front to back, and the pages behind it are dropped as it
// goes, so the file never sits in memory whole.
class MappedFile {
 public:
  ~MappedFile() {
    if (data_) munmap(data_, size_);
  }

  bool Open(const char* path) {
    // Opened without blocking, so that a pipe cannot hold the tool.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
              static_cast<uint64_t>(st.st_size) <= UINT32_MAX;
    if (ok && st.st_size > 0) {
      size_ = static_cast<size_t>(st.st_size);
      void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      ok = p != MAP_FAILED;
      if (ok) {
        data_ = static_cast<uint8_t*>(p);
        madvise(data_, size_, MADV_SEQUENTIAL);
      }
    }
    ::close(fd);
    return ok;
  }

  const uint8_t* data() const { return data_; }
  size_t size() const { return data_ ? size_ : 0; }

  // The bytes before offset are not needed for now: their whole pages leave
  // the process (read again from the file should they be needed). Pages go
  // in runs of at least 2 MiB: each call flushes the address translations of
  // every thread of the process.
  void Release(size_t offset) {
    static const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    constexpr size_t kRun = size_t{2} << 20;
    const size_t end = std::min(offset, size_) / kPage * kPage;
    if (end < released_ + kRun) return;
    madvise(data_ + released_, end - released_, MADV_DONTNEED);
    released_ = end;
  }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t released_ = 0;
};

}  // namespace

// Sanitized builds: OpenSSL keeps a block of state for each thread that
// hashed a picture. Decoder threads may still be ending when the process
// exits (drivers are released on a thread of their own that ends with the
// process), and their blocks are OpenSSL's, not a leak of this program.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libcrypto.so\n";
}

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--grv") == 0) return GrvMode(argc - 2, argv + 2);
  if (argc > 1 && std::strcmp(argv[1], "--hevc") == 0) return HevcMode(argc - 2, argv + 2);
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
  MappedFile stream;
  if (!stream.Open(path)) {
    std::fprintf(stderr, "grvdec: cannot open %s: not a readable regular file\n", path);
    return 2;
  }
  options.consumed = [&stream](size_t offset) { stream.Release(offset); };
  const AvcFileResult r = AvcFile_Decode(stream.data(), stream.size(), options);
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
