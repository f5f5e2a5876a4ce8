// Sessions from transport streams whose H.264 changes its sequence in the
// middle (another size, more references), a lossless stream the H.264
// decoders refuse, and a sequence set that claims 8192x8192 in a tiny file:
// the whole stream reaches the target, a refusal says why, and a run holds
// memory in proportion to the pictures the stream carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's allocator interface (its header is not installed
// with every compiler).
extern "C" {
size_t __sanitizer_get_current_allocated_bytes();
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
}
#endif

#include "tansoq.h"
#include "testkit/media_check.h"
#include "testkit/session_watch.h"
#include "studio_test.h"

namespace {

using namespace tsqtest;
using Bytes = std::vector<uint8_t>;

// The transport stream source to an MP4 target of the given picture size;
// the end message's code.
uint32_t Transcode(const std::string& source, const std::string& out, uint16_t w, uint16_t h) {
  Handle s;
  TsqMediaInfo target{};
  target.systemFormat = TSQ_FORMAT_MP4;
  target.videoCount = 1;
  target.video[0] = TsqVideoEntry{TSQ_VIDEO_H264, 0, 4096, 0.0f, w, h};
  TsqTargetOption option{1, 60, {}};
  Watch watch;
  EXPECT_EQ(TSQ_SetTargetMediaInfo(s.h, &target, &option), TSQ_OK);
  EXPECT_EQ(TSQ_RegisterMsgCallBack(s.h, TSQ_MSG_FINISHED, &Watch::OnMessage, &watch), TSQ_OK);
  const uint32_t started = TSQ_Start(s.h, source.c_str(), out.c_str());
  if (started != TSQ_OK) return started;
  EXPECT_TRUE(watch.Wait());
  TSQ_Stop(s.h);  // a failed run's stop repeats the target's failure
  return watch.error;
}

// Luma PSNR of each picture of a against the same place in b (w x h,
// planar 4:2:0), the worst of the first n.
double WorstPsnr(const std::string& a, const Bytes& b, uint32_t w, uint32_t h, size_t n) {
  const size_t picture = size_t(w) * h * 3 / 2;
  double worst = 1e9;
  for (size_t k = 0; k < n && (k + 1) * picture <= std::min(a.size(), b.size()); ++k) {
    worst = std::min(worst, studio_test::Psnr(reinterpret_cast<const uint8_t*>(a.data()) + k * picture,
                                              b.data() + k * picture, size_t(w) * h));
  }
  return worst;
}

std::string FfmpegPictures(const std::string& file) {
  std::string raw;
  studio_test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt", "yuv420p",
                           "-"},
                          &raw);
  return raw;
}

// A 3-reference stream followed by a 16-reference one at the same size:
// all 96 pictures reach the target, each ffmpeg's decoding of its place
// (through the target's own lossy coding). A 128x96 stream followed by a
// 352x288 one, to a 128x96 target: all 48 pictures, the first part's as
// ffmpeg decodes them.
TEST(AvcSequenceSession, JoinedStreamsReachTheTargetWhole) {
  struct Case {
    const char* name;
    uint16_t w, h;
    size_t pictures, compared;
  } cases[] = {{"joined_refs", 176, 144, 96, 96}, {"joined_size", 128, 96, 48, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    studio_test::TempDir dir;
    const std::string out = dir.File("out.mp4");
    EXPECT_EQ(Transcode(studio_test::MediaPath(std::string("tqavcq/") + c.name + ".ts"), out, c.w, c.h), TSQ_OK);
    EXPECT_EQ(ProbeFacts(out, "v:0")["nb_frames"], std::to_string(c.pictures));
    EXPECT_EQ(FfmpegDecodeMessages(out), "");
    const Bytes ref = studio_test::ReadBytes(studio_test::MediaPath(std::string("tqavcq/") + c.name + ".264.yuv"));
    const std::string movie = FfmpegPictures(out);
    ASSERT_EQ(movie.size(), size_t(c.w) * c.h * 3 / 2 * c.pictures);
    EXPECT_GT(WorstPsnr(movie, ref, c.w, c.h, c.compared), 36.0);
  }
}

// A lossless stream (High 4:4:4 Predictive, 8-bit 4:2:0) that neither
// H.264 decoder decodes: the run ends saying the stream is not supported,
// not that the target could not be written.
TEST(AvcSequenceSession, LosslessStreamSaysUnsupported) {
  studio_test::TempDir dir;
  EXPECT_EQ(Transcode(studio_test::MediaPath("tqavcq/lossless.ts"), dir.File("out.mp4"), 128, 96),
            TSQ_E_UNSUPPORTED);
}

#if defined(__SANITIZE_ADDRESS__)
// The most bytes the process held at once, from the allocations on: every
// allocation (any thread) looks at what is held right after it.
std::atomic<size_t> g_peak{0};
std::atomic<bool> g_watching{false};
void OnMalloc(const volatile void*, size_t) {
  if (!g_watching.load(std::memory_order_relaxed)) return;
  const size_t now = __sanitizer_get_current_allocated_bytes();
  size_t seen = g_peak.load(std::memory_order_relaxed);
  while (now > seen && !g_peak.compare_exchange_weak(seen, now)) {
  }
}
void OnFree(const volatile void*) {}
#endif

// A 3 KB transport stream whose sequence set claims 8192x8192 (its slices
// hold a 128x96 picture): the run fails with a decoding error, and at no
// time does it hold a picture buffer's worth of memory for every reference:
// one picture's store at most.
TEST(AvcSequenceSession, HugeSequenceSetHoldsNoStoresItDoesNotUse) {
  const std::string source = studio_test::MediaPath("tqavcq/big_sps.ts");
  ASSERT_LT(studio_test::ReadBytes(source).size(), 4096u);
  studio_test::TempDir dir;
#if defined(__SANITIZE_ADDRESS__)
  static const int installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree);
  ASSERT_NE(installed, 0);
  const size_t before = __sanitizer_get_current_allocated_bytes();
  g_peak = before;
  g_watching = true;
#endif
  const uint32_t r = Transcode(source, dir.File("out.mp4"), 128, 96);
#if defined(__SANITIZE_ADDRESS__)
  g_watching = false;
  const size_t picture = size_t(8192) * 8192 * 3 / 2;
  EXPECT_LT(g_peak - before, 4 * picture) << "bytes held at most: " << g_peak - before;
#endif
  EXPECT_EQ(r, TSQ_E_DECODE);
}

}  // namespace
