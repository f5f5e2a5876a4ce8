// Key-frame thumbnails of the media set's clips: which pictures come (the
// key frames ffprobe lists, thinned by the decode library's 600 ms rule),
// their size, their content against ffmpeg's decoding, the order of queued
// requests, and requests that cannot start, are cancelled or are taken back.
#include "snapshot.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kst_signal.h"
#include "studio_test.h"
#include "tests/idle_wakeups.h"

namespace {

using studio_test::Bytes;

struct Thumb {
  std::string path;
  uint32_t width, height, time, last;
  Bytes jpeg;  // empty for the record that only ends a request
};

class Collector {
 public:
  static void OnPicture(KST_KEYFRAME_JPEG* picture, void* user) {
    auto* self = static_cast<Collector*>(user);
    Thumb t{picture->path ? picture->path : "", picture->width, picture->height, picture->time, picture->last, {}};
    if (picture->data) t.jpeg.assign(picture->data, picture->data + picture->length);
    EXPECT_EQ(picture->reserved1, 0u);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->thumbs_.push_back(std::move(t));
    if (picture->last) ++self->ended_;
    self->changed_.notify_all();
  }
  // Waits until n requests have ended; false on time-out.
  bool WaitEnded(int n, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, limit, [&] { return ended_ >= n; });
  }
  std::vector<Thumb> Thumbs() {
    std::lock_guard<std::mutex> hold(lock_);
    return thumbs_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(lock_);
    return thumbs_.size();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Thumb> thumbs_;
  int ended_ = 0;
};

KstSnapshotJob Job(Collector* c, uint16_t w, uint16_t h, uint32_t keyFrames = 0) {
  KstSnapshotJob job{};
  job.keyFrames = keyFrames;
  job.start = 0;
  job.end = 0xFFFFFFFF;
  job.callback = Collector::OnPicture;
  job.user = c;
  job.width = w;
  job.height = h;
  return job;
}

// The key-frame times ffprobe lists, in ms, thinned as the decode library
// thins them: the first one, then each at least 600 ms after the last one
// taken.
std::vector<uint32_t> ExpectedTimes(const std::string& file) {
  std::string out;
  EXPECT_EQ(studio_test::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-skip_frame", "nokey",
                                     "-show_entries", "frame=pts_time", "-of", "csv=p=0", file},
                                    &out),
            0);
  std::vector<uint32_t> times;
  std::istringstream lines(out);
  std::string line;
  uint32_t taken = 0;
  while (std::getline(lines, line)) {
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    // Whole milliseconds, cut as the decode library cuts them.
    const uint32_t t = static_cast<uint32_t>(std::strtod(line.c_str(), nullptr) * 1000.0 + 0.001);
    if (!times.empty() && t - taken < 600) continue;
    taken = t;
    times.push_back(t);
  }
  return times;
}

uint32_t KeyCount(const std::string& file) {
  const Bytes b = studio_test::ReadBytes(file + ".keycount");
  return static_cast<uint32_t>(std::strtoul(std::string(b.begin(), b.end()).c_str(), nullptr, 10));
}

uint32_t Add(CSnapshotter& stage, const std::string& path, const KstSnapshotJob& job) {
  return stage.AddJob(path.c_str(), &job);
}

// The pictures of one request, in the order they came.
std::vector<Thumb> Of(const std::vector<Thumb>& all, const std::string& path) {
  std::vector<Thumb> out;
  for (const Thumb& t : all) {
    if (t.path == path) out.push_back(t);
  }
  return out;
}

// Checks the pictures of one finished request: the expected times, the size,
// and exactly one last flag, on the final record.
void ExpectRequest(const std::vector<Thumb>& thumbs, const std::vector<uint32_t>& times, uint32_t w, uint32_t h) {
  ASSERT_FALSE(thumbs.empty());
  std::vector<uint32_t> got;
  for (size_t i = 0; i < thumbs.size(); ++i) {
    const Thumb& t = thumbs[i];
    EXPECT_EQ(t.last, i + 1 == thumbs.size() ? 1u : 0u) << "record " << i;
    if (t.jpeg.empty()) {
      EXPECT_EQ(i + 1, thumbs.size()) << "only the ending record has no picture";
      continue;
    }
    got.push_back(t.time);
    EXPECT_EQ(t.width, w);
    EXPECT_EQ(t.height, h);
  }
  EXPECT_EQ(got, times);
}

// ffmpeg's decoding of a JPEG, brought to studio-range planes like the
// engine's pictures (the file itself is full range).
Bytes DecodeJpeg(const studio_test::TempDir& dir, const Bytes& jpeg) {
  const std::string in = dir.File("t.jpg"), out = dir.File("t.yuv");
  if (!studio_test::WriteBytes(in, jpeg)) return {};
  if (studio_test::RunFfmpeg({"-i", in, "-pix_fmt", "yuv420p", "-f", "rawvideo", out}) != 0) return {};
  return studio_test::ReadBytes(out);
}

TEST(SnapshotTest, QueuedRequestsComeInOrderWithTheKeyFramesOfTheirRange) {
  const struct { const char* file; uint16_t w, h; uint32_t expectW, expectH; bool fromFileCount; } cases[] = {
      {"kestrin/v25_720p_snd.mp4", 256, 144, 256, 144, true},
      {"kestrin/v30_1080p_snd.mp4", 256, 144, 256, 144, true},
      // Never scaled up; the key-frame count equal to the pictures marks the last one.
      {"kestrin/v30_720p.mp4", 1920, 1080, 1280, 720, false},
  };
  Collector collector;
  CSnapshotter stage;
  std::vector<std::vector<uint32_t>> expected;
  for (const auto& c : cases) {
    const std::string path = studio_test::MediaPath(c.file);
    expected.push_back(ExpectedTimes(path));
    const uint32_t keys = c.fromFileCount ? KeyCount(path) : static_cast<uint32_t>(expected.back().size());
    ASSERT_EQ(Add(stage, path, Job(&collector, c.w, c.h, keys)), KST_OK);
  }
  ASSERT_TRUE(collector.WaitEnded(3));
  const std::vector<Thumb> all = collector.Thumbs();
  // In order: every record of a request before any of the next.
  size_t at = 0;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].file);
    const std::string path = studio_test::MediaPath(cases[i].file);
    const std::vector<Thumb> mine = Of(all, path);
    for (size_t k = 0; k < mine.size(); ++k, ++at) {
      ASSERT_LT(at, all.size());
      ASSERT_EQ(all[at].path, path);
    }
    ExpectRequest(mine, expected[i], cases[i].expectW, cases[i].expectH);
  }
  EXPECT_EQ(Of(all, studio_test::MediaPath(cases[2].file)).back().jpeg.empty(), false)
      << "the last picture carries the flag itself";

  // The unscaled picture at 0 ms is the clip's first picture as ffmpeg decodes it.
  studio_test::TempDir dir;
  const std::string clip = studio_test::MediaPath(cases[2].file), raw = dir.File("ref.yuv");
  ASSERT_EQ(studio_test::RunFfmpeg({"-i", clip, "-frames:v", "1", "-pix_fmt", "yuv420p", "-f", "rawvideo", raw}), 0);
  const Bytes reference = studio_test::ReadBytes(raw);
  const Bytes decoded = DecodeJpeg(dir, Of(all, clip).front().jpeg);
  ASSERT_EQ(reference.size(), 1280u * 720 * 3 / 2);
  ASSERT_EQ(decoded.size(), reference.size());
  const size_t luma = 1280 * 720, chroma = luma / 4;
  EXPECT_GE(studio_test::Psnr(reference.data(), decoded.data(), luma), 40.0);
  EXPECT_GE(studio_test::Psnr(reference.data() + luma, decoded.data() + luma, chroma), 40.0);
  EXPECT_GE(studio_test::Psnr(reference.data() + luma + chroma, decoded.data() + luma + chroma, chroma), 40.0);
  // A scaled one decodes at the asked size.
  EXPECT_EQ(DecodeJpeg(dir, Of(all, studio_test::MediaPath(cases[0].file)).front().jpeg).size(), 256u * 144 * 3 / 2);
}

// Between requests the worker sleeps on its signal: it comes back from no
// wait until the next request is queued, which it then serves.
TEST(SnapshotTest, AnIdleWorkerSleepsUntilTheNextRequest) {
  Collector collector;
  CSnapshotter stage;
  const std::string path = studio_test::MediaPath("kestrin/v30_720p.mp4");
  ASSERT_EQ(Add(stage, path, Job(&collector, 256, 144)), KST_OK);
  ASSERT_TRUE(collector.WaitEnded(1));
  EXPECT_EQ(FewestWakeups(std::chrono::milliseconds(1500), 0), 0u);
  ASSERT_EQ(Add(stage, path, Job(&collector, 256, 144)), KST_OK);
  ASSERT_TRUE(collector.WaitEnded(2));
  EXPECT_EQ(Of(collector.Thumbs(), path).back().last, 1u);
}

// A request whose decode cannot start is dropped and reported by its ending
// record; the requests behind it still run. An odd width cannot be scaled,
// so that request ends without pictures.
TEST(SnapshotTest, RequestsThatCannotStartOrScaleEndWithoutHoldingUpTheQueue) {
  Collector collector;
  CSnapshotter stage;
  studio_test::TempDir dir;
  const std::string missing = dir.File("missing.mp4");
  const std::string tooLong = "/" + std::string(kKstMaxPath, 'a');  // 1025 bytes
  const std::string good = studio_test::MediaPath("kestrin/v30_1080p_snd.mp4");
  ASSERT_EQ(Add(stage, missing, Job(&collector, 256, 144)), KST_OK);
  EXPECT_EQ(Add(stage, tooLong, Job(&collector, 256, 144)), KST_ERR_RESOURCE) << "the queue keeps 1024";
  const std::string longest = "/" + std::string(kKstMaxPath - 1, 'b');  // 1024 bytes: queued, refused by the file system
  ASSERT_EQ(Add(stage, longest, Job(&collector, 256, 144)), KST_OK);
  ASSERT_EQ(Add(stage, good, Job(&collector, 255, 144)), KST_OK);
  ASSERT_EQ(Add(stage, good, Job(&collector, 256, 144)), KST_OK);
  ASSERT_TRUE(collector.WaitEnded(4));
  const std::vector<Thumb> all = collector.Thumbs();
  ASSERT_GE(all.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(all[i].jpeg.empty()) << i;
    EXPECT_EQ(all[i].last, 1u) << i;
  }
  EXPECT_EQ(all[0].path, missing);
  EXPECT_EQ(all[1].path, longest);
  EXPECT_EQ(all[2].path, good) << "the odd width gives no picture";
  ExpectRequest(std::vector<Thumb>(all.begin() + 3, all.end()), ExpectedTimes(good), 256, 144);
  const KstSnapshotJob cancelNone = Job(&collector, 256, 144);
  EXPECT_EQ(stage.AddJob(nullptr, &cancelNone), KST_ERR_PARAMETER);
  EXPECT_EQ(stage.AddJob(good.c_str(), nullptr), KST_ERR_PARAMETER);
}

TEST(SnapshotTest, CancellingStopsTheDecodeAndTheNextRequestStartsAfresh) {
  Collector collector;
  CSnapshotter stage;
  EXPECT_EQ(stage.CancelFile("x"), KST_ERR_PARAMETER) << "nothing queued yet";
  const std::string slow = studio_test::MediaPath("kestrin/v25_720p_snd.mp4");
  const std::string other = studio_test::MediaPath("kestrin/v30_720p.mp4");
  ASSERT_EQ(Add(stage, slow, Job(&collector, 256, 144)), KST_OK);
  stage.SetFullSpeed(0);  // 200 ms per picture, as while the preview plays
  ASSERT_EQ(Add(stage, other, Job(&collector, 256, 144)), KST_OK);
  ASSERT_TRUE(studio_test::WaitUntil([&] { return collector.Count() >= 1; }));
  KstSnapshotJob cancel = Job(&collector, 256, 144);
  cancel.cancel = 1;
  ASSERT_EQ(stage.AddJob(slow.c_str(), &cancel), KST_OK);
  // The cancel stops the decode before it returns: nothing of the cancelled
  // requests comes later (the next request's pictures, below, are all its own).
  const size_t seen = collector.Count();
  for (const Thumb& t : collector.Thumbs()) EXPECT_EQ(t.last, 0u) << "the cancelled request never ends";

  ASSERT_EQ(Add(stage, other, Job(&collector, 256, 144)), KST_OK);
  ASSERT_TRUE(collector.WaitEnded(1));
  const std::vector<Thumb> all = collector.Thumbs();
  ExpectRequest(std::vector<Thumb>(all.begin() + static_cast<long>(seen), all.end()), ExpectedTimes(other), 256, 144);
}

TEST(SnapshotTest, TakingBackAFileStopsItsDecodeOrDropsItsQueuedRequest) {
  Collector collector;
  CSnapshotter stage;
  const std::string running = studio_test::MediaPath("kestrin/v25_720p_snd.mp4");
  const std::string queued = studio_test::MediaPath("kestrin/v30_720p.mp4");
  const std::string after = studio_test::MediaPath("kestrin/v30_1080p_snd.mp4");
  ASSERT_EQ(Add(stage, running, Job(&collector, 256, 144)), KST_OK);
  stage.SetFullSpeed(0);
  ASSERT_EQ(Add(stage, queued, Job(&collector, 256, 144)), KST_OK);
  ASSERT_EQ(Add(stage, after, Job(&collector, 256, 144)), KST_OK);
  ASSERT_TRUE(studio_test::WaitUntil([&] { return collector.Count() >= 1; }));
  EXPECT_EQ(stage.CancelFile(queued.c_str()), KST_OK);
  EXPECT_EQ(stage.CancelFile(running.c_str()), KST_OK);
  stage.SetFullSpeed(1);
  ASSERT_TRUE(collector.WaitEnded(1));
  const std::vector<Thumb> all = collector.Thumbs();
  EXPECT_TRUE(Of(all, queued).empty());
  EXPECT_LT(Of(all, running).size(), 3u);
  for (const Thumb& t : Of(all, running)) EXPECT_EQ(t.last, 0u);
  ExpectRequest(Of(all, after), ExpectedTimes(after), 256, 144);
}

}  // namespace

namespace {

// The engine's handle can go while a thumbnail is being made: the stage ends
// its worker and the decode, and no callback comes afterwards.
TEST(SnapshotTest, DestroyedWhileDecodingEndsQuietly) {
  Collector collector;
  auto stage = std::make_unique<CSnapshotter>();
  const std::string clip = studio_test::MediaPath("kestrin/v25_720p_snd.mp4");
  ASSERT_EQ(Add(*stage, clip, Job(&collector, 256, 144)), KST_OK);
  stage->SetFullSpeed(0);
  ASSERT_EQ(Add(*stage, clip, Job(&collector, 256, 144)), KST_OK);
  ASSERT_TRUE(studio_test::WaitUntil([&] { return collector.Count() >= 1; }));
  stage.reset();  // ends the worker and the decode
  const size_t seen = collector.Count();
  // Nothing is left to wait for: the window only gives a callback that would
  // still come the time to show itself (a slow machine cannot fail it).
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(collector.Count(), seen);
}

}  // namespace
