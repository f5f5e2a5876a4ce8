#include "avc_bench_util.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "avc_file_decoder.h"
#include "avcdec.h"
#include "studio_cpu.h"
#include "studio_test.h"

std::vector<uint8_t> AvcBench_ReadFile(const std::string& path) {
  std::vector<uint8_t> stream = studio_test::ReadBytes(path);
  if (stream.empty()) {
    std::fprintf(stderr, "cannot read %s (make the benchmark's streams first)\n", path.c_str());
    std::exit(1);
  }
  return stream;
}

namespace {

// The first sequence parameter set of a byte stream, from its header byte to
// the next start code (trailing zero bytes left out); empty when there is none.
std::vector<uint8_t> FirstSps(const std::vector<uint8_t>& s) {
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1 || (s[i + 3] & 0x1f) != 7) continue;
    size_t end = i + 3;
    while (end + 2 < s.size() && !(s[end] == 0 && s[end + 1] == 0 && s[end + 2] <= 1)) ++end;
    if (end + 2 >= s.size()) end = s.size();
    return std::vector<uint8_t>(s.begin() + static_cast<std::ptrdiff_t>(i + 3), s.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return {};
}

// What the picture callback tells the feeding thread.
struct Feed {
  std::mutex lock;
  std::condition_variable reported;
  uint64_t units = 0;     // access units delivered
  size_t pictures = 0;    // of them with a picture
  bool failed = false;    // the decoder shut down
};

int32_t OnUnit(int32_t status, AvcDecodeIo*, AvcDecoder*, int32_t, void* user) {
  Feed* f = static_cast<Feed*>(user);
  std::lock_guard<std::mutex> hold(f->lock);
  ++f->units;
  if (status == AVCDEC_OK || status == AVCDEC_ERR_DAMAGED) ++f->pictures;
  if (status == AVCDEC_ERR_DECODE) f->failed = true;
  f->reported.notify_one();
  return 0;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "the stream does not decode (%s)\n", what);
  std::exit(1);
}

}  // namespace

double AvcBench_TimeOurs(const std::vector<uint8_t>& stream, int threads, bool plain, size_t pictures) {
  // The bench's own work, before the clock: the access units, each copied
  // into a buffer of its own (the decoder works on its input in place), and
  // the stream's size from its sequence parameter set.
  std::vector<std::vector<uint8_t>> units;
  for (const auto& r : AvcFile_AccessUnits(stream.data(), stream.size()))
    units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(r.first),
                       stream.begin() + static_cast<std::ptrdiff_t>(r.second));
  std::vector<uint8_t> sps = FirstSps(stream);
  AvcStreamDetail detail{};
  AvcStreamInfo info{0, 0, &detail};
  if (sps.empty() || AVCDEC_GetStreamInfo(sps.data(), static_cast<int32_t>(sps.size()), &info) != AVCDEC_OK)
    Fail("no usable sequence parameter set");
  std::vector<AvcDecodeIo> ios(units.size());
  std::vector<int32_t> statuses(2 * units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    ios[i] = AvcDecodeIo{};
    ios[i].sharedOutput = 1;  // pictures are looked at where the decoder holds them
    ios[i].bitstream = units[i].data();
    ios[i].bitstreamLength = static_cast<int32_t>(units[i].size());
    ios[i].pictureStatus = &statuses[2 * i];
  }
  StudioCpu_SetMask(plain ? 0u : uint32_t{STUDIO_CPU_ALL});
  Feed feed;

  // The decoder's time: sizing, creating, every access unit queued in order
  // (waiting for a delivery while every job place is taken) and closing.
  const auto t0 = std::chrono::steady_clock::now();
  int32_t refs = std::max(detail.numRefFrames, 1);
  void* pointers[AVCDEC_MAX_BLOCKS] = {};
  uint32_t sizes[AVCDEC_MAX_BLOCKS] = {};
  AvcDecParam param{info.width, info.height, &refs, pointers, sizes, 1, threads, 0};
  if (AVCDEC_GetMemSize(&param) != AVCDEC_OK) Fail("the decoder cannot be sized");
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  for (int i = 0; i < AVCDEC_MAX_BLOCKS; ++i) {
    if (!sizes[i]) continue;
    blocks.emplace_back(new uint8_t[sizes[i]]);
    pointers[i] = blocks.back().get();
  }
  AvcDecoder* dec = nullptr;
  if (AVCDEC_Create(&param, &dec) != AVCDEC_OK) Fail("the decoder was not created");
  AVCDEC_SetOutputCallback(dec, OnUnit, &feed);
  for (AvcDecodeIo& io : ios) {
    for (bool woken = false;;) {
      uint64_t seen;
      {
        std::lock_guard<std::mutex> hold(feed.lock);
        if (feed.failed) break;
        seen = feed.units;
      }
      int32_t r = AVCDEC_Decode(dec, &io);
      // A delivered unit's job place frees a moment after its callback.
      for (int i = 0; woken && r == AVCDEC_REFUSED && i < 64; ++i) {
        std::this_thread::yield();
        r = AVCDEC_Decode(dec, &io);
      }
      if (r == AVCDEC_OK) break;
      if (r != AVCDEC_REFUSED) Fail("an access unit was not queued");
      std::unique_lock<std::mutex> hold(feed.lock);
      // Bounded, in case the last delivery came before this wait began.
      woken = feed.reported.wait_for(hold, std::chrono::milliseconds(10),
                                     [&] { return feed.units != seen || feed.failed; });
    }
  }
  AVCDEC_Close(dec);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (feed.failed || feed.pictures != pictures) Fail("a picture is missing or failed");
  return ms;
}

namespace {

// Runs args[0] (looked up in PATH), its standard error read into *err when
// err is given. Returns the wall-clock milliseconds from the start to the end
// of the process; exits when it cannot start or fails.
double RunProcess(const std::vector<std::string>& args, std::string* err) {
  const auto t0 = std::chrono::steady_clock::now();
  const int status = studio_test::RunProgram(args, nullptr, err);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (status != 0) {
    std::fprintf(stderr, "%s failed\n", args[0].c_str());
    std::exit(1);
  }
  return ms;
}

}  // namespace

double AvcBench_TimeFfmpeg(const std::string& path, int threads) {
  std::string err;
  RunProcess({"ffmpeg", "-hide_banner", "-nostdin", "-benchmark", "-threads", std::to_string(threads), "-i", path, "-f",
              "null", "-"},
             &err);
  const size_t at = err.find("rtime=");
  if (at == std::string::npos) {
    std::fprintf(stderr, "ffmpeg failed on %s\n", path.c_str());
    std::exit(1);
  }
  return 1000.0 * std::atof(err.c_str() + at + 6);
}

double AvcBench_TimeFfmpegProcess(const std::string& path, int threads) {
  return RunProcess({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-threads", std::to_string(threads),
                     "-i", path, "-f", "null", "-"},
                    nullptr);
}

double AvcBench_TimeGrvdecProcess(const std::string& grvdec, const std::string& path, int threads) {
  return RunProcess({grvdec, "--threads", std::to_string(threads), "--no-md5", path}, nullptr);
}

double AvcBench_Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
