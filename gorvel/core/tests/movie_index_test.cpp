// The movie index and its cache under the video file session: what opening,
// probing, seeking and a second session on the same file cost in opens and
// bytes read (the file layer's counters), the start key frame for tables
// with one key frame, every sample a key frame and starts outside the
// samples, a file changed at the same path, the cache's bound, and sessions
// on several threads.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "container/media_file.h"
#include "container/tests/box_builders.h"
#include "core/iso_splitter.h"
#include "core/movie_index.h"
#include "core/tests/session_receiver.h"
#include "gorvel.h"

namespace {

using namespace container_test;

struct Cost {
  uint64_t opens, bytes, builds;
};

Cost Now() {
  const media::MediaFileCounters c = media::CMediaFile::Counters();
  return Cost{c.opens, c.bytesRead, movie_index_cache::Builds()};
}

Cost Since(const Cost& a) {
  const Cost b = Now();
  return Cost{b.opens - a.opens, b.bytes - a.bytes, b.builds - a.builds};
}

GRV_INPUT_PARAM Range(const std::string& path, uint32_t start, uint32_t end = 0xFFFFFFFF) {
  GRV_INPUT_PARAM p{};
  p.path = path.c_str();
  p.start = start;
  p.end = end;
  return p;
}

int Open(ISOSplitter& s, const std::string& path, uint32_t start = 0) {
  const GRV_INPUT_PARAM p = Range(path, start);
  return s.Open(&p);
}

bool Restart(ISOSplitter& s, const std::string& path, uint32_t start) {
  const GRV_INPUT_PARAM p = Range(path, start);
  return s.Restart(&p);
}

// The time of the first video frame the splitter reads from here.
uint32_t FirstVideoTime(ISOSplitter& s) {
  GRV_FRAME_INFOR r;
  uint8_t* data = nullptr;
  int length = 0;
  while (s.ReadFrame(&r, &data, &length) == GRV_OK) {
    if (r.kind == kSplitH264) return r.time;
  }
  ADD_FAILURE() << "no video frame";
  return UINT32_MAX;
}

// A key frame as ffprobe lists it: sample number (from 1) and time.
struct Key {
  uint32_t sample;
  uint32_t ms;
};

std::vector<Key> KeysOf(const std::string& file) {
  const StreamFacts v = Facts(file, "video");
  std::vector<Key> keys;
  for (size_t i = 0; i < v.packets.size(); ++i) {
    if (v.packets[i].flags[0] == 'K') keys.push_back({static_cast<uint32_t>(i + 1), static_cast<uint32_t>(v.Ms(v.packets[i].pts))});
  }
  return keys;
}

// Sets the file's modification time a second later, as an edit would.
void Touch(const std::string& path) {
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += 1;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(MovieIndex, OneOpenAndOneParsePerFile) {
  movie_index_cache::Clear();
  const std::string file = SessionMedia("ipb_key12.mp4");
  const Bytes bytes = ReadBytes(file);
  const uint64_t moov = FindBox(bytes, {"moov"}).size;
  const std::vector<Key> keys = KeysOf(file);
  ASSERT_EQ(keys.size(), 5u);

  // The studio probes a file before its slice starts: one open, the moov box
  // read once, beside the few box headers and descriptions of the probe, and
  // the first video frame, whose headers tell whether the session decodes
  // the stream.
  const uint64_t firstFrame = Facts(file, "video").packets.at(0).size;
  Cost c = Now();
  GRV_HANDLE probe = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  GRV_MEDIA_INFOR info{};
  ASSERT_EQ(GRV_GetSourceMediaInfor(probe, file.c_str(), &info), GRV_OK);
  GRV_DestroyHandle(probe);
  Cost cost = Since(c);
  EXPECT_EQ(info.video[0].keyFrames, keys.size());
  EXPECT_EQ(cost.opens, 1u);
  EXPECT_EQ(cost.builds, 1u);
  EXPECT_GE(cost.bytes, moov - 8 + firstFrame);
  EXPECT_LT(cost.bytes, moov + 4096 + firstFrame);

  // The slice start after it: one open, nothing read but frames.
  ISOSplitter slice;
  c = Now();
  ASSERT_EQ(Open(slice, file, 0), GRV_OK);
  cost = Since(c);
  EXPECT_EQ(cost.opens, 1u);
  EXPECT_EQ(cost.bytes, 0u);
  EXPECT_EQ(cost.builds, 0u);
  EXPECT_EQ(FirstVideoTime(slice), keys[0].ms);

  // Seeks, back and forth: no open, nothing read before the frames, and the
  // first frame is the key frame at or before the start.
  for (size_t k : {3, 1, 4, 0, 2}) {
    c = Now();
    ASSERT_TRUE(Restart(slice, file, keys[k].ms + 1));
    cost = Since(c);
    EXPECT_EQ(cost.opens, 0u);
    EXPECT_EQ(cost.bytes, 0u);
    EXPECT_EQ(slice.StartFrameIndex(), keys[k].sample - 1);
    EXPECT_EQ(FirstVideoTime(slice), keys[k].ms);
  }

  // A second session on the file (a dissolve's): the same index.
  ISOSplitter second;
  c = Now();
  ASSERT_EQ(Open(second, file, keys[2].ms), GRV_OK);
  cost = Since(c);
  EXPECT_EQ(cost.opens, 1u);
  EXPECT_EQ(cost.bytes, 0u);
  EXPECT_EQ(cost.builds, 0u);
  EXPECT_EQ(second.KeyFrames(), slice.KeyFrames());

  // Another path is not a seek.
  EXPECT_FALSE(Restart(second, SessionMedia("intra_odd.mp4"), 0));

  // The read buffer is sized from the largest sample of either track.
  media::CMediaFile open;
  std::shared_ptr<const CMovieIndex> index;
  ASSERT_EQ(movie_index_cache::Get(file.c_str(), &open, &index), GRV_OK);
  uint32_t largest = 0;
  for (const char* kind : {"video", "audio"}) {
    for (const Packet& p : Facts(file, kind).packets) largest = std::max(largest, p.size);
  }
  EXPECT_EQ(index->LargestSample(), largest);
}

// The start key frame for the usual tables, for one key frame only and for
// every sample a key frame, at and around each key frame and before the
// first and after the last sample: the last key frame at or before the
// start, the first one before it. The halving search agrees with a walk over
// ffprobe's key frames.
TEST(MovieIndex, StartKeyFrame) {
  TempDir dir;
  const std::string usual = SessionMedia("ipb_key12.mp4");
  Bytes b = ReadBytes(usual);
  const size_t stss = FindBox(b, {"moov", "trak", "mdia", "minf", "stbl", "stss"}).pos;
  ASSERT_EQ(GetBE32(b, stss + 12), 5u);
  PutBE32(b, stss + 12, 1);  // the first sample alone is listed
  const std::string oneKey = dir.File("one_key.mp4");
  ASSERT_TRUE(WriteBytes(oneKey, b));

  struct Case {
    std::string path;
    std::vector<Key> keys;
  };
  const std::vector<Key> usualKeys = KeysOf(usual);
  const std::string allKeys = SessionMedia("intra_odd.mp4");
  const std::vector<Case> cases = {{usual, usualKeys}, {oneKey, {usualKeys[0]}}, {allKeys, KeysOf(allKeys)}};
  ASSERT_EQ(cases[2].keys.size(), Facts(allKeys, "video").packets.size());
  for (const Case& k : cases) {
    ISOSplitter s;
    ASSERT_EQ(Open(s, k.path), GRV_OK) << k.path;
    ASSERT_EQ(s.KeyFrameCount(), k.keys.size()) << k.path;
    std::vector<uint32_t> starts = {0, 1, 3999, 99999, UINT32_MAX};
    for (const Key& key : k.keys) {
      for (uint32_t d : {0u, 1u, 40u}) starts.push_back(key.ms + d);
      if (key.ms > 0) starts.push_back(key.ms - 1);
    }
    for (uint32_t start : starts) {
      size_t expected = 0;
      for (size_t i = 0; i < k.keys.size(); ++i) {
        if (k.keys[i].ms <= start) expected = i;
      }
      ASSERT_TRUE(Restart(s, k.path, start));
      EXPECT_EQ(s.StartFrameIndex(), k.keys[expected].sample - 1) << k.path << " at " << start;
      EXPECT_EQ(FirstVideoTime(s), k.keys[expected].ms) << k.path << " at " << start;
    }
  }
}

// A file rewritten at the same path is parsed again, also when only its
// tables changed; a damaged rewrite is refused, not served from the cache.
TEST(MovieIndex, ChangedFileIsParsedAgain) {
  TempDir dir;
  const std::string path = dir.File("clip.mp4");
  const Bytes original = ReadBytes(SessionMedia("ipb_key12.mp4"));
  ASSERT_TRUE(WriteBytes(path, original));
  ISOSplitter a;
  ASSERT_EQ(Open(a, path), GRV_OK);
  EXPECT_EQ(a.KeyFrameCount(), 5u);
  EXPECT_TRUE(Restart(a, path, 500));

  // Same size, one key frame fewer.
  Bytes fewer = original;
  const size_t stss = FindBox(fewer, {"moov", "trak", "mdia", "minf", "stbl", "stss"}).pos;
  PutBE32(fewer, stss + 12, 4);
  ASSERT_TRUE(WriteBytes(path, fewer));
  Touch(path);
  EXPECT_FALSE(Restart(a, path, 500));
  Cost c = Now();
  ISOSplitter b;
  ASSERT_EQ(Open(b, path), GRV_OK);
  EXPECT_EQ(Since(c).builds, 1u);
  EXPECT_EQ(b.KeyFrameCount(), 4u);

  // Another file altogether.
  ASSERT_TRUE(WriteBytes(path, ReadBytes(SessionMedia("pyramid_key25.mp4"))));
  ISOSplitter d;
  ASSERT_EQ(Open(d, path), GRV_OK);
  EXPECT_EQ(d.KeyFrameCount(), 3u);

  // Damaged sample tables (a fixed sample size the file cannot hold): a
  // clear error, whatever was cached.
  Bytes damaged = original;
  PutBE32(damaged, FindBox(damaged, {"moov", "trak", "mdia", "minf", "stbl", "stsz"}).pos + 12, 0x7FFFFFFF);
  ASSERT_TRUE(WriteBytes(path, damaged));
  Touch(path);
  EXPECT_FALSE(Restart(d, path, 0));
  ISOSplitter e;
  EXPECT_EQ(Open(e, path), GRV_ERR_FILE);
}

// The cache keeps the last kMaxEntries files.
TEST(MovieIndex, CacheIsBounded) {
  movie_index_cache::Clear();
  TempDir dir;
  const Bytes clip = ReadBytes(SessionMedia("intra_odd.mp4"));
  std::vector<std::string> paths;
  for (size_t i = 0; i < movie_index_cache::kMaxEntries + 2; ++i) {
    paths.push_back(dir.File("clip" + std::to_string(i) + ".mp4"));
    ASSERT_TRUE(WriteBytes(paths.back(), clip));
    ISOSplitter s;
    ASSERT_EQ(Open(s, paths.back()), GRV_OK);
  }
  Cost c = Now();
  {
    ISOSplitter s;
    ASSERT_EQ(Open(s, paths.back()), GRV_OK);
  }
  EXPECT_EQ(Since(c).builds, 0u);
  c = Now();
  {
    ISOSplitter s;
    ASSERT_EQ(Open(s, paths.front()), GRV_OK);
  }
  EXPECT_EQ(Since(c).builds, 1u);
}

// Sessions open, seek and read on several threads at once while the cache
// is emptied now and then: every one sees its own file's index.
TEST(MovieIndex, SessionsOnSeveralThreads) {
  const std::vector<std::string> files = {SessionMedia("ipb_key12.mp4"), SessionMedia("pyramid_key25.mp4"),
                                          SessionMedia("intra_odd.mp4")};
  std::vector<std::vector<Key>> keys;
  for (const std::string& f : files) keys.push_back(KeysOf(f));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const size_t f = static_cast<size_t>(t + i) % files.size();
        if ((t + i) % 7 == 0) movie_index_cache::Clear();
        ISOSplitter s;
        if (Open(s, files[f]) != GRV_OK || s.KeyFrameCount() != keys[f].size()) {
          ++failures;
          continue;
        }
        const Key& last = keys[f].back();
        if (!Restart(s, files[f], last.ms) || s.StartFrameIndex() != last.sample - 1) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// A seek on a running video file session: the next range on the same handle
// opens nothing and delivers what a new handle delivers for that range.
struct Pictures : gorvel_sessions::SessionReceiver<Pictures> {
  std::vector<uint32_t> times;
  std::vector<uint64_t> sums;

  void Take(const GRV_FRAME_INFOR& info, void* data, int length) {
    if (info.kind != GRV_FRAME_YUV420) return;
    uint64_t sum = 0;
    const uint8_t* d = static_cast<const uint8_t*>(data);
    for (int i = 0; i < length; ++i) sum = sum * 31 + d[i];
    times.push_back(info.time);
    sums.push_back(sum);
  }

  void Run(GRV_HANDLE handle, const std::string& path, uint32_t start, uint32_t end) {
    GRV_INPUT_PARAM p = Range(path, start, end);
    p.callback = &Callback;
    p.user = this;
    ASSERT_EQ(GRV_InputParam(handle, &p), GRV_OK);
    std::unique_lock<std::mutex> g(mutex);
    done.wait(g, [this] { return ends > 0; });
  }
};

TEST(MovieIndex, SeekOnTheOpenSession) {
  const std::string file = SessionMedia("ipb_key12.mp4");
  GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  ASSERT_NE(h, nullptr);
  Pictures first;
  first.Run(h, file, 0, 400);
  ASSERT_FALSE(first.times.empty());
  for (uint32_t start : {1100u, 300u, 1900u}) {
    const Cost c = Now();
    Pictures seek;
    seek.Run(h, file, start, start + 400);
    EXPECT_EQ(Since(c).opens, 0u) << start;
    GRV_HANDLE fresh = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
    Pictures reference;
    reference.Run(fresh, file, start, start + 400);
    GRV_DestroyHandle(fresh);
    ASSERT_FALSE(reference.times.empty());
    EXPECT_EQ(seek.times, reference.times) << start;
    EXPECT_EQ(seek.sums, reference.sums) << start;
  }
  GRV_DestroyHandle(h);
}

}  // namespace
