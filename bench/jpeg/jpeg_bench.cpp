// Decoding speed of the MJPEG decoder beside libjpeg-turbo, both in this
// process, on a large photo in baseline and progressive coding and several
// sampling layouts.
//
// Run it from the release build, after the media set was made there:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTUDIO_TESTS=OFF -DSTUDIO_BENCH=ON
//   ninja -C build/release jpeg_bench
//   tests/media/make-media.sh build/release/media
//   build/release/bench/jpeg_bench [picture.jpg ...] [--runs=N] [--cold-runs=N]
//
// Without pictures the bench makes its set from the media set's 4000x3000
// photo with djpeg and cjpeg (quality 90): 4:2:0, 4:2:2, 4:4:4 and grey, each
// baseline and progressive, in a temporary folder.
//
// Both decoders deliver planar samples without colour conversion: ours 4:2:0
// planes, libjpeg-turbo each component at its own size (raw data out, as
// tjbench -yuv measures it), with the integer transform.
//   warm  one decoder per picture kept across runs (ours keeps its memory
//         block and creates the decoder in it again; libjpeg-turbo keeps its
//         decompressor), median of the runs after a first one.
//   cold  the first decode in a fresh process (this program started again),
//         from the picture in memory to the planes, allocation included;
//         median over the processes, which alternate ours and libjpeg-turbo.
// Ratios are the speed, in process: libjpeg-turbo's time / ours (above 1 =
// ours faster).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "mjpeg_dec.h"
#include "studio_test.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Ours: a photo import that keeps its memory block between pictures (it grows
// when a picture needs more) and creates the decoder in it for each picture.
class Ours {
 public:
  int32_t Decode(const std::vector<uint8_t>& jpeg) {
    MJPEGDEC_SAMPLING_INFO sampling{};
    MJPEGDEC_STREAM_INFO info{0, 0, &sampling};
    int32_t rc = MJPEGDEC_GetStreamInfo(jpeg.data(), int32_t(jpeg.size()), &info);
    if (rc != MJPEGDEC_OK) return rc;
    MJPEGDEC_PARAM param{nullptr, 0, int32_t(info.width), int32_t(info.height), &sampling};
    if ((rc = MJPEGDEC_GetMemSize(&param)) != MJPEGDEC_OK) return rc;
    if (param.size > size_) {
      memory_.reset(new uint8_t[param.size]);
      size_ = param.size;
    }
    param.memory = memory_.get();
    param.size = size_;
    void* handle = nullptr;
    if ((rc = MJPEGDEC_Create(&param, &handle)) != MJPEGDEC_OK) return rc;
    size_t w = info.width & ~1u, h = info.height & ~1u;
    picture_.resize(w * h * 3 / 2);
    MJPEGDEC_IO io{};
    io.plane[0] = picture_.data();
    io.plane[1] = picture_.data() + w * h;
    io.plane[2] = picture_.data() + w * h * 5 / 4;
    io.data = jpeg.data();
    io.length = int32_t(jpeg.size());
    return MJPEGDEC_Decode(handle, &io);
  }

 private:
  std::unique_ptr<uint8_t[]> memory_;
  uint32_t size_ = 0;
  std::vector<uint8_t> picture_;
};

// libjpeg-turbo with raw data out: every component into its own plane.
class Turbo {
 public:
  Turbo() {
    cinfo_.err = jpeg_std_error(&err_.pub);
    err_.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<Error*>(c->err)->jump, 1); };
    jpeg_create_decompress(&cinfo_);
  }
  ~Turbo() { jpeg_destroy_decompress(&cinfo_); }

  bool Decode(const std::vector<uint8_t>& jpeg) {
    if (setjmp(err_.jump)) {
      jpeg_abort_decompress(&cinfo_);
      return false;
    }
    jpeg_mem_src(&cinfo_, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo_, TRUE);
    cinfo_.raw_data_out = TRUE;
    cinfo_.do_fancy_upsampling = FALSE;
    cinfo_.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo_);
    const int n = cinfo_.num_components;
    const int rowsPerCall = cinfo_.max_v_samp_factor * DCTSIZE;
    size_t need = 0;
    for (int c = 0; c < n; ++c) {
      const jpeg_component_info& comp = cinfo_.comp_info[c];
      need += size_t(comp.width_in_blocks) * DCTSIZE * comp.height_in_blocks * DCTSIZE + 64 * DCTSIZE * 16;
    }
    if (planes_.size() < need) planes_.resize(need);
    uint8_t* base[MAX_COMPONENTS];
    size_t pitch[MAX_COMPONENTS];
    size_t at = 0;
    for (int c = 0; c < n; ++c) {
      const jpeg_component_info& comp = cinfo_.comp_info[c];
      base[c] = planes_.data() + at;
      pitch[c] = size_t(comp.width_in_blocks) * DCTSIZE;
      at += pitch[c] * comp.height_in_blocks * DCTSIZE + 64 * DCTSIZE * 16;
    }
    JSAMPROW rows[MAX_COMPONENTS][4 * DCTSIZE];
    JSAMPARRAY arrays[MAX_COMPONENTS];
    while (cinfo_.output_scanline < cinfo_.output_height) {
      for (int c = 0; c < n; ++c) {
        const jpeg_component_info& comp = cinfo_.comp_info[c];
        size_t first = size_t(cinfo_.output_scanline) / cinfo_.max_v_samp_factor * comp.v_samp_factor;
        for (int r = 0; r < comp.v_samp_factor * DCTSIZE; ++r) rows[c][r] = base[c] + (first + r) * pitch[c];
        arrays[c] = rows[c];
      }
      if (jpeg_read_raw_data(&cinfo_, arrays, JDIMENSION(rowsPerCall)) == 0) break;
    }
    jpeg_finish_decompress(&cinfo_);
    return true;
  }

 private:
  struct Error {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
  };
  jpeg_decompress_struct cinfo_{};
  Error err_{};
  std::vector<uint8_t> planes_;
};

// One decode's time in milliseconds; exits when the picture does not decode.
double TimeOurs(Ours* ours, const std::vector<uint8_t>& jpeg) {
  auto t0 = Clock::now();
  if (ours->Decode(jpeg) != MJPEGDEC_OK) {
    std::fprintf(stderr, "jpeg_bench: the picture does not decode\n");
    std::exit(1);
  }
  return Ms(t0, Clock::now());
}

double TimeTurbo(Turbo* turbo, const std::vector<uint8_t>& jpeg) {
  auto t0 = Clock::now();
  if (!turbo->Decode(jpeg)) {
    std::fprintf(stderr, "jpeg_bench: libjpeg-turbo does not decode the picture\n");
    std::exit(1);
  }
  return Ms(t0, Clock::now());
}

// Runs a program to its end (no shell); false when it cannot start or fails.
// With out set, its standard output is read into *out.
bool Run(const std::vector<std::string>& args, std::string* out = nullptr) {
  return studio_test::RunProgram(args, out) == 0;
}

// The first decode of one decoder in this (fresh) process: prints its time.
int ColdChild(const std::string& which, const std::string& path) {
  const std::vector<uint8_t> jpeg = studio_test::ReadBytes(path);
  if (jpeg.empty()) return 1;
  double ms;
  if (which == "ours") {
    Ours ours;
    ms = TimeOurs(&ours, jpeg);
  } else {
    Turbo turbo;
    ms = TimeTurbo(&turbo, jpeg);
  }
  std::printf("%.3f\n", ms);
  return 0;
}

// One fresh process's first decode, in milliseconds.
double ColdOnce(const std::string& self, const std::string& which, const std::string& path) {
  std::string out;
  if (!Run({self, "--cold=" + which, path}, &out)) {
    std::fprintf(stderr, "jpeg_bench: the fresh process failed on %s\n", path.c_str());
    std::exit(1);
  }
  return std::atof(out.c_str());
}

// Cold runs alternate between the decoders, the one that goes first changing
// every pair, so that both meet the same load and the same leftovers of the
// other in the page cache; medians over the processes.
void Cold(const std::string& self, const std::string& path, int runs, double* ours, double* turbo) {
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    if (i % 2 == 0) {
      a.push_back(ColdOnce(self, "ours", path));
      b.push_back(ColdOnce(self, "turbo", path));
    } else {
      b.push_back(ColdOnce(self, "turbo", path));
      a.push_back(ColdOnce(self, "ours", path));
    }
  }
  *ours = Median(a);
  *turbo = Median(b);
}

// The bench's pictures made from the photo with djpeg and cjpeg.
std::vector<std::string> MakeSet(const std::string& photo, const std::string& dir) {
  std::string ppm = dir + "/photo.ppm";
  if (!Run({"djpeg", "-outfile", ppm, photo})) {
    std::fprintf(stderr, "jpeg_bench: djpeg failed (install libjpeg-turbo-progs)\n");
    std::exit(1);
  }
  struct Kind {
    const char* name;
    std::vector<std::string> options;
  };
  const Kind kinds[] = {{"420", {"-sample", "2x2"}},
                        {"422", {"-sample", "2x1"}},
                        {"444", {"-sample", "1x1"}},
                        {"grey", {"-grayscale"}}};
  std::vector<std::string> files;
  for (int progressive = 0; progressive < 2; ++progressive) {
    for (const Kind& k : kinds) {
      std::string out = dir + "/" + (progressive ? "prog_" : "base_") + k.name + ".jpg";
      std::vector<std::string> args = {"cjpeg", "-quality", "90"};
      args.insert(args.end(), k.options.begin(), k.options.end());
      if (progressive) args.push_back("-progressive");
      args.insert(args.end(), {"-outfile", out, ppm});
      if (!Run(args)) {
        std::fprintf(stderr, "jpeg_bench: cjpeg failed\n");
        std::exit(1);
      }
      files.push_back(out);
    }
  }
  std::remove(ppm.c_str());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 9, coldRuns = 5;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--cold=", 7) == 0 && i + 1 < argc) {
      return ColdChild(argv[i] + 7, argv[i + 1]);
    } else if (std::strncmp(argv[i], "--runs=", 7) == 0) {
      runs = std::max(1, std::atoi(argv[i] + 7));
    } else if (std::strncmp(argv[i], "--cold-runs=", 12) == 0) {
      coldRuns = std::max(1, std::atoi(argv[i] + 12));
    } else {
      paths.push_back(argv[i]);
    }
  }
  std::string self = "/proc/self/exe";
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n > 0) self.assign(exe, size_t(n));

  std::unique_ptr<studio_test::TempDir> dir;  // the made set, removed at the end
  if (paths.empty()) {
    std::string photo = studio_test::MediaPath("jpeg/photo_exif_4000x3000.jpg");
    if (studio_test::ReadBytes(photo).empty()) {
      std::fprintf(stderr, "jpeg_bench: cannot read %s (make the media set first)\n", photo.c_str());
      return 1;
    }
    dir = std::make_unique<studio_test::TempDir>();
    paths = MakeSet(photo, dir->path());
  }

  std::printf("%-40s %9s %9s %6s   %9s %9s %6s\n", "picture", "warm ours", "turbo", "ratio", "cold ours",
              "turbo", "ratio");
  for (const std::string& path : paths) {
    const std::vector<uint8_t> jpeg = studio_test::ReadBytes(path);
    if (jpeg.empty()) {
      std::fprintf(stderr, "jpeg_bench: cannot read %s\n", path.c_str());
      return 1;
    }
    // Runs alternate between the decoders so that both meet the same load on
    // a shared machine; the first of each warms caches and is not counted.
    Ours ours;
    Turbo turbo;
    std::vector<double> a, b;
    for (int i = 0; i <= runs; ++i) {
      double x = TimeOurs(&ours, jpeg);
      double y = TimeTurbo(&turbo, jpeg);
      if (i == 0) continue;
      a.push_back(x);
      b.push_back(y);
    }
    double coldOurs = 0, coldTurbo = 0;
    Cold(self, path, coldRuns, &coldOurs, &coldTurbo);
    std::string name = path.substr(path.find_last_of('/') + 1);
    std::printf("%-40s %9.2f %9.2f %6.2f   %9.2f %9.2f %6.2f\n", name.c_str(), Median(a), Median(b),
                Median(b) / Median(a), coldOurs, coldTurbo, coldTurbo / coldOurs);
    std::fflush(stdout);
  }
  std::printf("times in ms; ratio = speed, in process (libjpeg-turbo time / ours, above 1 = ours faster)\n");
  return 0;
}
