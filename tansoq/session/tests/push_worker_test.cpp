// The push worker's thread over a byte-stream source: bytes pushed into the
// source reader, cut into frames by a test splitter, decoded, put back into
// presentation order and queued; frames before the first key frame are left
// out, and the end of the pushed bytes ends the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "avc_file_decoder.h"
#include "mux/mpeg_muxers.h"
#include "session/iso_splitter.h"
#include "session/session_workers.h"
#include "session/tests/damaged_ts.h"
#include "studio_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

// While set, every block of exactly this size that the libraries ask of
// Plat_AlignedAlloc is refused, as when memory runs short.
std::atomic<size_t> g_refusedBlock{0};

}  // namespace

// Plat_AlignedAlloc as the libraries linked into this test call it: the test
// is linked with --wrap for its (C++) symbol.
extern "C" void* __real__Z17Plat_AlignedAllocmm(size_t size, size_t alignment);
extern "C" void* __wrap__Z17Plat_AlignedAllocmm(size_t size, size_t alignment) {
  if (size != 0 && size == g_refusedBlock.load()) return nullptr;
  return __real__Z17Plat_AlignedAllocmm(size, alignment);
}

namespace {

// The test container: records of a TsqSplitFrame, a u32 length and the
// frame's bytes, back to back.
void AppendRecord(Bytes* out, const TsqSplitFrame& f, const uint8_t* data, uint32_t len) {
  const uint8_t* head = reinterpret_cast<const uint8_t*>(&f);
  out->insert(out->end(), head, head + sizeof f);
  out->insert(out->end(), reinterpret_cast<const uint8_t*>(&len), reinterpret_cast<const uint8_t*>(&len) + 4);
  out->insert(out->end(), data, data + len);
}

class RecordSplitter : public ISplitter {
 public:
  uint32_t InputData(const TsqStreamDesc*, const uint8_t* data, int len, int* remainder) override {
    size_t pos = 0;
    const size_t n = static_cast<size_t>(len);
    while (n - pos >= sizeof(TsqSplitFrame) + 4) {
      uint32_t size;
      std::memcpy(&size, data + pos + sizeof(TsqSplitFrame), 4);
      if (n - pos - sizeof(TsqSplitFrame) - 4 < size) break;
      Record r;
      std::memcpy(&r.frame, data + pos, sizeof r.frame);
      const uint8_t* body = data + pos + sizeof(TsqSplitFrame) + 4;
      r.bytes.assign(body, body + size);
      pending_.push_back(std::move(r));
      pos += sizeof(TsqSplitFrame) + 4 + size;
    }
    *remainder = static_cast<int>(n - pos);
    return pending_.empty() ? TSQ_IE_MORE_DATA : TSQ_IE_OK;
  }
  uint32_t GetFrame(TsqSplitFrame* frame, uint8_t** data, int* len) override {
    if (pending_.empty()) return kSplitNoFrame;
    current_ = std::move(pending_.front());
    pending_.pop_front();
    *frame = current_.frame;
    *data = current_.bytes.data();
    *len = static_cast<int>(current_.bytes.size());
    return TSQ_IE_OK;
  }

 private:
  struct Record {
    TsqSplitFrame frame;
    Bytes bytes;
  };
  std::deque<Record> pending_;
  Record current_;
};

ISplitter* MakeRecordSplitter(uint32_t format) {
  return format == TSQ_FORMAT_BLOCK ? new RecordSplitter : nullptr;
}

// A record splitter that counts the frames it hands out and, on its first
// call, runs a hook: the caller's next bytes arriving while the thread is
// inside the splitter.
struct SplitterWatch {
  std::atomic<uint32_t> framesOut{0};
  std::function<void()> firstCall;
} g_watch;

class WatchedSplitter : public RecordSplitter {
 public:
  uint32_t InputData(const TsqStreamDesc* desc, const uint8_t* data, int len, int* remainder) override {
    if (g_watch.firstCall) {
      auto hook = std::move(g_watch.firstCall);
      g_watch.firstCall = nullptr;
      hook();
    }
    return RecordSplitter::InputData(desc, data, len, remainder);
  }
  uint32_t GetFrame(TsqSplitFrame* frame, uint8_t** data, int* len) override {
    const uint32_t r = RecordSplitter::GetFrame(frame, data, len);
    if (r == TSQ_IE_OK) ++g_watch.framesOut;
    return r;
  }
};

ISplitter* MakeWatchedSplitter(uint32_t format) {
  return format == TSQ_FORMAT_BLOCK ? new WatchedSplitter : nullptr;
}

// A push worker over a pushed byte stream (of the test container unless
// another format is named), with an H.264 target of width x height (320x240
// unless named) and a queue of `slots` frames.
struct PushRun {
  CSourceReader reader;
  CFrameQueue queue;
  TsqSessionLink link;
  CPushWorker worker;
  uint32_t format;
  uint16_t width, height;

  explicit PushRun(uint32_t slots, uint32_t systemFormat = TSQ_FORMAT_BLOCK, uint16_t w = 320, uint16_t h = 240)
      : format(systemFormat), width(w), height(h) {
    const TsqBufferRequest request{kSourceBufferBytes, 0, format};
    EXPECT_EQ(reader.SetBuffer(&request), TSQ_IE_OK);
    EXPECT_EQ(queue.Init(slots, uint32_t{width} * height * 3 / 2, sizeof(TsqFrameHeader)), TSQ_IE_OK);
    TsqMediaInfo target{};
    target.systemFormat = TSQ_FORMAT_MP4;
    target.videoCount = 1;
    target.audioCount = 1;
    target.video[0] = TsqVideoEntry{TSQ_VIDEO_H264, 0, 2048, 30000.0f / 1001, width, height};
    target.audio[0] = TsqAudioEntry{TSQ_AUDIO_AAC, 0, 1, 16, 48000, 64000};
    link.pullRunning = true;
    EXPECT_EQ(worker.SetTarget(&target), TSQ_IE_OK);
  }
  ~PushRun() { worker.Stop(); }
  TsqResult Start() {
    TsqPushStart start{};
    start.stream.systemFormat = format;
    start.reader = &reader;
    start.queue = &queue;
    return worker.StartSource(&start, &link);
  }
  // Takes frames out until the input is over: the pictures and sound samples
  // that came, and whether the pictures came in presentation order.
  bool TakeAll(uint32_t* pictures, uint64_t* samples, bool* ordered) {
    uint32_t lastTime = 0;
    *pictures = 0;
    *samples = 0;
    *ordered = true;
    return studio_test::WaitUntil([&] {
      while (TsqQueueSlot* slot = queue.PeekFilled()) {
        TsqFrameHeader h;
        std::memcpy(&h, slot->header, sizeof h);
        if (h.streamType == TSQ_STREAM_RAW_VIDEO) {
          if (*pictures && h.timeStamp <= lastTime) *ordered = false;
          lastTime = h.timeStamp;
          ++*pictures;
          EXPECT_EQ(slot->dataLength, uint32_t{width} * height * 3 / 2);
        } else {
          EXPECT_EQ(h.streamType, TSQ_STREAM_RAW_AUDIO);
          *samples += slot->dataLength / 2;
        }
        queue.Release();
      }
      return link.inputPercent == 100 && worker.IsWaiting() && !queue.PeekFilled();
    }, std::chrono::seconds(60));
  }
};

// Every frame of an MP4 file in the test container, after a P picture and a
// sound frame that come before the first key frame.
Bytes RecordStream(const std::string& path, uint32_t* pictures) {
  CISOSplitter mp4;
  char name[kTsqPathBytes] = {};
  std::snprintf(name, sizeof name, "%s", path.c_str());
  std::vector<std::pair<TsqSplitFrame, Bytes>> frames;
  for (;;) {
    int remainder = 0;
    if (mp4.InputData(nullptr, reinterpret_cast<const uint8_t*>(name), kTsqPathBytes, &remainder) != 0) break;
    TsqSplitFrame f;
    uint8_t* data;
    int len;
    const uint32_t r = mp4.GetFrame(&f, &data, &len);
    if (r == kSplitNoFrame) break;
    if (r == 0) frames.emplace_back(f, Bytes(data, data + len));
  }
  Bytes out;
  *pictures = 0;
  for (const auto& fr : frames) {
    if (fr.first.frameType == TSQ_FRAME_P) {
      AppendRecord(&out, fr.first, fr.second.data(), static_cast<uint32_t>(fr.second.size()));
      break;
    }
  }
  for (const auto& fr : frames) {
    if (fr.first.kind == 1 && fr.first.relativeNumber == 0) {  // a frame that is heard
      AppendRecord(&out, fr.first, fr.second.data(), static_cast<uint32_t>(fr.second.size()));
      break;
    }
  }
  for (const auto& fr : frames) {
    AppendRecord(&out, fr.first, fr.second.data(), static_cast<uint32_t>(fr.second.size()));
    *pictures += fr.first.kind == 0;
  }
  return out;
}

TEST(PushWorker, ByteStreamIsSplitDecodedAndReordered) {
  uint32_t pictures = 0;
  const Bytes stream = RecordStream(studio_test::MediaPath("containers/mp4_2997.mp4"), &pictures);
  ASSERT_EQ(pictures, 60u);
  CSplitterHost::SetFactoryForTest(&MakeRecordSplitter);
  {
    PushRun run(6);
    ASSERT_EQ(run.Start(), TSQ_IE_OK);
    EXPECT_EQ(run.Start(), TSQ_IE_NOT_READY);

    // The caller pushes odd-sized blocks while the frames are taken out; a
    // block the full buffer refuses is pushed again once there is room.
    std::thread pusher([&] {
      for (size_t pos = 0; pos < stream.size();) {
        const int n = static_cast<int>(std::min<size_t>(3001, stream.size() - pos));
        if (!studio_test::WaitUntil([&] { return run.reader.PushData(stream.data() + pos, n) == TSQ_IE_OK; },
                                    std::chrono::seconds(60))) {
          ADD_FAILURE() << "the buffer never took the block at " << pos;
          break;
        }
        pos += n;
      }
      run.reader.PushData(nullptr, -1);
    });
    uint32_t videoOut = 0;
    uint64_t samples = 0;
    bool ordered = true;
    EXPECT_TRUE(run.TakeAll(&videoOut, &samples, &ordered));
    pusher.join();
    EXPECT_TRUE(run.worker.IsWaiting());
    EXPECT_EQ(run.link.inputPercent.load(), 100u);
    EXPECT_EQ(run.link.sourceError.load(), 0u);
    // Every picture from the key frame on, in presentation order; the sound
    // of every frame but the priming one that the file's edit list cuts.
    EXPECT_EQ(videoOut, 60u);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(samples, 74u * 1024);
  }
  CSplitterHost::SetFactoryForTest(nullptr);
}

// The caller's last bytes and its end mark can arrive while the thread is
// splitting the bytes it looked at before them: they are split on the next
// turn, not lost with the end.
TEST(PushWorker, BytesPushedWithTheEndDuringASplitAreKept) {
  uint32_t pictures = 0;
  const Bytes stream = RecordStream(studio_test::MediaPath("containers/mp4_2997.mp4"), &pictures);
  ASSERT_EQ(pictures, 60u);
  CSplitterHost::SetFactoryForTest(&MakeWatchedSplitter);
  {
    PushRun run(6);
    // The first look holds part of the first record only; the rest of the
    // stream and the end mark come while the splitter works on it.
    const size_t first = 100;
    g_watch.framesOut = 0;
    g_watch.firstCall = [&] {
      EXPECT_EQ(run.reader.PushData(stream.data() + first, static_cast<int>(stream.size() - first)), TSQ_IE_OK);
      EXPECT_EQ(run.reader.PushData(nullptr, -1), TSQ_IE_OK);
    };
    ASSERT_EQ(run.reader.PushData(stream.data(), static_cast<int>(first)), TSQ_IE_OK);
    ASSERT_EQ(run.Start(), TSQ_IE_OK);
    uint32_t videoOut = 0;
    uint64_t samples = 0;
    bool ordered = true;
    EXPECT_TRUE(run.TakeAll(&videoOut, &samples, &ordered));
    EXPECT_EQ(videoOut, 60u);
    EXPECT_EQ(samples, 74u * 1024);
    EXPECT_EQ(run.link.sourceError.load(), 0u);
  }
  CSplitterHost::SetFactoryForTest(nullptr);
}

// A target that failed ends the run's work: the thread stops splitting and
// decoding the source at once instead of reading it to its end, and the
// source leaves no code of its own.
TEST(PushWorker, FailedTargetStopsTheSource) {
  uint32_t pictures = 0;
  const Bytes stream = RecordStream(studio_test::MediaPath("containers/mp4_2997.mp4"), &pictures);
  ASSERT_EQ(pictures, 60u);
  CSplitterHost::SetFactoryForTest(&MakeWatchedSplitter);
  {
    PushRun run(1);
    g_watch.framesOut = 0;
    ASSERT_EQ(run.reader.PushData(stream.data(), static_cast<int>(stream.size())), TSQ_IE_OK);
    ASSERT_EQ(run.reader.PushData(nullptr, -1), TSQ_IE_OK);
    ASSERT_EQ(run.Start(), TSQ_IE_OK);
    // The one slot fills; the consumer then fails as a pull worker does.
    ASSERT_TRUE(studio_test::WaitUntil([&] { return run.queue.PeekFilled() != nullptr; }));
    run.link.pullError = TSQ_IE_NO_SPACE;
    run.link.pullRunning = false;
    run.link.changed.Notify();
    EXPECT_TRUE(studio_test::WaitUntil([&] { return run.worker.IsWaiting(); }, std::chrono::seconds(20)));
    EXPECT_LT(g_watch.framesOut.load(), 20u) << "the source was read on after the target failed";
    EXPECT_EQ(run.link.sourceError.load(), 0u);
  }
  CSplitterHost::SetFactoryForTest(nullptr);
}

// A stream that its splitter cannot split (a transport stream of the older
// H.264 whose pictures lack their block header) ends the run with the
// demultiplexing failure; its bytes are not taken as a stream that simply
// had nothing in it. Pushed whole, pushed in packets, and read from a file.
TEST(PushWorker, SplitterErrorEndsTheRunWithTheSourceCode) {
  const Bytes stream = OlderH264TsWithoutBlockHeaders();
  ASSERT_FALSE(stream.empty());
  studio_test::TempDir dir;
  const std::string file = dir.File("damaged.ts");
  ASSERT_TRUE(studio_test::WriteBytes(file, stream));
  for (const size_t block : {stream.size(), size_t{188}, size_t{0}}) {
    SCOPED_TRACE(block ? "pushed in blocks of " + std::to_string(block) : std::string("read from the file"));
    PushRun run(4, TSQ_FORMAT_TS);
    if (block) {
      for (size_t pos = 0; pos < stream.size(); pos += block) {
        const int n = static_cast<int>(std::min(block, stream.size() - pos));
        ASSERT_EQ(run.reader.PushData(stream.data() + pos, n), TSQ_IE_OK);
      }
      ASSERT_EQ(run.reader.PushData(nullptr, -1), TSQ_IE_OK);
    } else {
      ASSERT_EQ(run.reader.OpenFile(file.c_str(), TSQ_FORMAT_TS), TSQ_IE_OK);
    }
    ASSERT_EQ(run.Start(), TSQ_IE_OK);
    uint32_t pictures = 0;
    uint64_t samples = 0;
    bool ordered = true;
    EXPECT_TRUE(run.TakeAll(&pictures, &samples, &ordered));
    EXPECT_EQ(pictures, 0u);
    EXPECT_EQ(run.link.sourceError.load(), TSQ_E_DEMUX);
  }
}

// A stream whose sequence changes from 128x96 to 352x288 in the middle (two
// joined streams), and no memory for the new sequence's pictures: whether a
// key frame announces the new size or its IDR picture comes as a P frame of
// a stream probed once (the decoder finds the new sequence itself), every
// picture of the first part comes out, and the run ends saying memory ran
// short, not as a finished conversion.
TEST(PushWorker, NoMemoryForANewSequenceEndsTheRunWithTheResourceCode) {
  const Bytes es = studio_test::ReadBytes(studio_test::MediaPath("tqavcq/joined_size.264"));
  const auto units = AvcFile_AccessUnits(es.data(), es.size());
  ASSERT_EQ(units.size(), 48u);
  CSplitterHost::SetFactoryForTest(&MakeRecordSplitter);
  for (const bool keyFrames : {true, false}) {
    SCOPED_TRACE(keyFrames ? "a key frame with the new size" : "the new sequence in a P frame");
    Bytes stream;
    for (size_t i = 0; i < units.size(); ++i) {
      const uint8_t* unit = es.data() + units[i].first;
      const size_t length = units[i].second - units[i].first;
      bool idr = false;
      for (size_t p = 0; p + 3 < length; ++p) {
        if (unit[p] == 0 && unit[p + 1] == 0 && unit[p + 2] == 1 && (unit[p + 3] & 0x1F) == 5) idr = true;
      }
      const bool second = keyFrames && i >= 24;
      TsqSplitFrame f{};
      f.kind = 0;
      f.codec = TSQ_VIDEO_H264;
      f.frameType = (i == 0 || (keyFrames && idr)) ? TSQ_FRAME_I : TSQ_FRAME_P;
      f.timeStamp = static_cast<uint32_t>(40 * i);
      const float rate = 25.0f;
      std::memcpy(&f.rateBits, &rate, sizeof rate);
      f.width = second ? 352 : 128;
      f.height = second ? 288 : 96;
      AppendRecord(&stream, f, unit, static_cast<uint32_t>(length));
    }
    PushRun run(4, TSQ_FORMAT_BLOCK, 128, 96);
    g_refusedBlock = size_t{352} * 288 * 3 / 2;  // the new sequence's picture buffer
    ASSERT_EQ(run.reader.PushData(stream.data(), static_cast<int>(stream.size())), TSQ_IE_OK);
    ASSERT_EQ(run.reader.PushData(nullptr, -1), TSQ_IE_OK);
    ASSERT_EQ(run.Start(), TSQ_IE_OK);
    uint32_t pictures = 0;
    uint64_t samples = 0;
    bool ordered = true;
    EXPECT_TRUE(run.TakeAll(&pictures, &samples, &ordered));
    g_refusedBlock = 0;
    EXPECT_EQ(pictures, 24u);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(run.link.sourceError.load(), TSQ_E_RESOURCES);
  }
  CSplitterHost::SetFactoryForTest(nullptr);
}

// The thread of a byte-stream source sleeps while it has no bytes, or while
// the queue has no room; a freed slot lets the next frame in, and a stop ends
// the thread from either wait.
TEST(PushWorker, SleepingThreadWakesForRoomAndStop) {
  uint32_t pictures = 0;
  const Bytes stream = RecordStream(studio_test::MediaPath("containers/mp4_2997.mp4"), &pictures);
  ASSERT_EQ(pictures, 60u);
  CSplitterHost::SetFactoryForTest(&MakeRecordSplitter);
  for (const bool bytes : {false, true}) {
    SCOPED_TRACE(bytes ? "queue full" : "no bytes");
    CSourceReader reader;
    const TsqBufferRequest request{kSourceBufferBytes, 0, TSQ_FORMAT_BLOCK};
    ASSERT_EQ(reader.SetBuffer(&request), TSQ_IE_OK);
    CFrameQueue queue;
    ASSERT_EQ(queue.Init(1, 320 * 240 * 3 / 2, sizeof(TsqFrameHeader)), TSQ_IE_OK);
    TsqMediaInfo target{};
    target.systemFormat = TSQ_FORMAT_MP4;
    target.videoCount = 1;
    target.video[0] = TsqVideoEntry{TSQ_VIDEO_H264, 0, 2048, 30000.0f / 1001, 320, 240};
    TsqSessionLink link;
    link.pullRunning = true;
    CPushWorker worker;
    ASSERT_EQ(worker.SetTarget(&target), TSQ_IE_OK);
    TsqPushStart start{};
    start.stream.systemFormat = TSQ_FORMAT_BLOCK;
    start.reader = &reader;
    start.queue = &queue;
    ASSERT_EQ(worker.StartSource(&start, &link), TSQ_IE_OK);
    if (bytes) {
      ASSERT_EQ(reader.PushData(stream.data(), static_cast<int>(stream.size())), TSQ_IE_OK);
      ASSERT_EQ(reader.PushData(nullptr, -1), TSQ_IE_OK);
      // One slot holds a picture; the next one waits for room.
      ASSERT_TRUE(studio_test::WaitUntil([&] { return queue.PeekFilled() != nullptr; }));
      TsqFrameHeader first;
      std::memcpy(&first, queue.PeekFilled()->header, sizeof first);
      queue.Release();
      ASSERT_TRUE(studio_test::WaitUntil([&] { return queue.PeekFilled() != nullptr; })) << "no frame after the room";
      TsqFrameHeader second;
      std::memcpy(&second, queue.PeekFilled()->header, sizeof second);
      EXPECT_GT(second.timeStamp, first.timeStamp);
    }
    std::future<void> stopped = std::async(std::launch::async, [&] { worker.Stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the thread did not end";
  }
  CSplitterHost::SetFactoryForTest(nullptr);
}

}  // namespace
