// The decoder's C interface: argument checks, memory layout, job queueing,
// picture output, private data, and the waits that must end on abort.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "avc/tests/avc_test_util.h"
#include "plat_signal.h"

using namespace avc_test;

namespace {

struct Param {
  int32_t refs = 4;
  void* pointers[AVCDEC_MAX_BLOCKS] = {};
  uint32_t sizes[AVCDEC_MAX_BLOCKS] = {};
  AvcDecParam p{32, 32, &refs, pointers, sizes, 1, 1, 0};
};

TEST(AvcInterface, ArgumentChecks) {
  struct Case {
    const char* name;
    void (*change)(Param&);
    int32_t expected;
  } cases[] = {
      {"valid", [](Param&) {}, AVCDEC_OK},
      {"no reference count", [](Param& c) { c.p.maxRefFrames = nullptr; }, AVCDEC_ERR_POINTER},
      {"no size array", [](Param& c) { c.p.blockSizes = nullptr; }, AVCDEC_ERR_POINTER},
      {"no threads", [](Param& c) { c.p.threadCount = 0; }, AVCDEC_ERR_RANGE},
      {"nine threads", [](Param& c) { c.p.threadCount = 9; }, AVCDEC_ERR_RANGE},
      {"17 references", [](Param& c) { c.refs = 17; }, AVCDEC_ERR_RANGE},
      {"16 references", [](Param& c) { c.refs = 16; }, AVCDEC_OK},
      {"no width", [](Param& c) { c.p.width = 0; }, AVCDEC_ERR_RANGE},
      // 16384 x 16384 with 16 references: about 7.6 GB of blocks.
      {"beyond the default budget", [](Param& c) { c.p.width = c.p.height = 16384; c.refs = 16; }, AVCDEC_ERR_BUDGET},
      {"within a raised budget",
       [](Param& c) {
         c.p.width = c.p.height = 16384;
         c.refs = 16;
         c.p.memoryLimitMiB = 16 << 10;
       },
       AVCDEC_OK},
      // 2160p with 5 references (what level 5.1 allows) at 8 threads.
      {"4K camera stream",
       [](Param& c) {
         c.p.width = 3840;
         c.p.height = 2160;
         c.refs = 5;
         c.p.threadCount = 8;
       },
       AVCDEC_OK},
      {"a budget of 1 MiB", [](Param& c) { c.p.memoryLimitMiB = 1; }, AVCDEC_ERR_BUDGET},
  };
  for (const Case& c : cases) {
    Param a, b;
    c.change(a);
    c.change(b);
    EXPECT_EQ(AVCDEC_GetMemSize(&a.p), c.expected) << c.name;
    if (c.expected != AVCDEC_OK) {
      AvcDecoder* h = reinterpret_cast<AvcDecoder*>(&b);
      EXPECT_EQ(AVCDEC_Create(&b.p, &h), c.expected) << c.name;
      EXPECT_EQ(h, nullptr) << c.name;
    }
  }
  EXPECT_EQ(AVCDEC_GetMemSize(nullptr), AVCDEC_ERR_POINTER);
  Param c;
  EXPECT_EQ(AVCDEC_Create(&c.p, nullptr), AVCDEC_ERR_POINTER);

  // Missing or short blocks.
  ASSERT_EQ(AVCDEC_GetMemSize(&c.p), AVCDEC_OK);
  std::vector<Bytes> memory;
  for (int i = 0; i < AVCDEC_MAX_BLOCKS && c.sizes[i]; ++i) {
    memory.emplace_back(c.sizes[i]);
    c.pointers[i] = memory.back().data();
  }
  AvcDecoder* h = nullptr;
  c.pointers[1] = nullptr;
  EXPECT_EQ(AVCDEC_Create(&c.p, &h), AVCDEC_ERR_MEMORY);
  c.pointers[1] = memory[1].data();
  c.sizes[1] -= 1;
  EXPECT_EQ(AVCDEC_Create(&c.p, &h), AVCDEC_ERR_MEMORY);
  EXPECT_EQ(h, nullptr);

  EXPECT_EQ(AVCDEC_Decode(nullptr, nullptr), AVCDEC_ERR_POINTER);
  EXPECT_EQ(AVCDEC_SetControlFlag(nullptr, 1), AVCDEC_ERR_POINTER);
  EXPECT_EQ(AVCDEC_SetOutputCallback(nullptr, nullptr, nullptr), AVCDEC_ERR_POINTER);
  EXPECT_EQ(AVCDEC_WaitIdle(nullptr), AVCDEC_ERR_POINTER);
  EXPECT_EQ(AVCDEC_Close(nullptr), AVCDEC_ERR_POINTER);
  uint8_t* block = nullptr;
  EXPECT_EQ(AVCDEC_GetUserData(nullptr, 0, &block), AVCDEC_ERR_POINTER);
}

// The nice values of the process's threads (the system's priorities: 5 is
// below normal), by thread id.
std::map<int, int> ThreadNices() {
  std::map<int, int> nices;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    const int tid = std::atoi(task.path().filename().c_str());
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno == 0) nices[tid] = nice;
  }
  return nices;
}

// The worker threads run below normal priority (nice 5), whatever the
// priority of the thread that makes the decoder; only a process that may not
// raise priorities keeps a lower one than that.
TEST(AvcInterface, WorkersRunBelowNormalPriority) {
  std::thread maker([] {
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    ASSERT_EQ(errno, 0);
    const int want = own <= 5 || geteuid() == 0 ? 5 : own;
    Param c;
    c.p.threadCount = 3;
    ASSERT_EQ(AVCDEC_GetMemSize(&c.p), AVCDEC_OK);
    std::vector<Bytes> memory;
    for (int i = 0; i < AVCDEC_MAX_BLOCKS && c.sizes[i]; ++i) {
      memory.emplace_back(c.sizes[i]);
      c.pointers[i] = memory.back().data();
    }
    const std::map<int, int> before = ThreadNices();
    AvcDecoder* h = nullptr;
    ASSERT_EQ(AVCDEC_Create(&c.p, &h), AVCDEC_OK);
    // The pool has started when the decoder is made: its threads are idle.
    std::vector<int> workers;
    for (const auto& [tid, nice] : ThreadNices())
      if (!before.count(tid)) workers.push_back(nice);
    EXPECT_EQ(workers, (std::vector<int>{want, want, want})) << "made at nice " << own;
    EXPECT_EQ(AVCDEC_Close(h), AVCDEC_OK);
  });
  maker.join();
}

// Every named result code has its own text; any other value is unknown.
TEST(AvcInterface, EveryResultCodeHasItsOwnText) {
  studio_test::ExpectEveryCodeHasItsOwnText<int32_t>(
      {AVCDEC_OK, AVCDEC_REFUSED, AVCDEC_NONE, AVCDEC_ERR_POINTER, AVCDEC_ERR_MEMORY, AVCDEC_ERR_RANGE,
       AVCDEC_ERR_DECODE, AVCDEC_ERR_DAMAGED, AVCDEC_ERR_UNSUPPORTED, AVCDEC_ERR_ABORTED, AVCDEC_ERR_POOL,
       AVCDEC_ERR_BUDGET},
      AVCDEC_ResultText, {3, static_cast<int32_t>(0x8000000A)});
}

TEST(AvcInterface, EightThreadsWithSixteenReferencesFitTheirFrameStores) {
  Param c;
  c.refs = 16;
  c.p.threadCount = 8;
  c.p.width = c.p.height = 16;
  ASSERT_EQ(AVCDEC_GetMemSize(&c.p), AVCDEC_OK);
  int blocks = 0;
  while (blocks < AVCDEC_MAX_BLOCKS && c.sizes[blocks]) ++blocks;
  EXPECT_EQ(blocks, 1 + (8 + 16 + 2 + 2) / 2);  // 26 frame stores and the substitute, two a block

  TestDecoder::Options o;
  o.width = o.height = 16;
  o.maxRefs = 16;
  o.threads = 8;
  TestDecoder dec(o);
  ASSERT_EQ(dec.createResult(), AVCDEC_OK);
  // Nothing of the frame stores is touched at creation: a store is cleared
  // when first taken, and the substitute is made grey when a missing
  // reference first needs it.
  const AvcDecoder* h = dec.handle();
  ASSERT_EQ(h->storeCount, 26);
  const size_t lumaBytes = 80 * (16 + 80);
  EXPECT_EQ(h->substituteMade.load(), 0);
  EXPECT_EQ(std::count(h->substitute->luma, h->substitute->luma + lumaBytes, 128), 0);
  for (int i = 0; i < h->storeCount; ++i) EXPECT_EQ(h->stores[i].prepared, 0) << i;

  SpsDesc sps;
  sps.widthMbs = sps.heightMapUnits = 1;
  sps.numRefFrames = 16;
  PpsDesc pps;
  pps.numRefIdxDefault[0] = 16;
  SliceDesc idr;
  dec.Decode(Concat({MakeSps(sps), MakePps(pps), MakeSlice(idr, sps, pps)}));
  for (int fn = 1; fn < 48; ++fn) {
    SliceDesc p;
    p.nalType = 1;
    p.refIdc = 2;
    p.sliceType = 5;
    p.frameNum = fn % 16;
    p.pocLsb = (2 * fn) % 256;
    dec.Decode(MakeSlice(p, sps, pps));
  }
  dec.Drain();
  ASSERT_EQ(dec.deliveries.size(), 48u);
  for (const Delivery& d : dec.deliveries) EXPECT_EQ(d.status, AVCDEC_OK);
  // By then the buffer holds the 16 most recent frames.
  EXPECT_EQ(dec.slices.back().shortTerm.size(), 16u);
  // The 16 references and the picture decoded last were taken, so cleared.
  int prepared = 0;
  for (int i = 0; i < h->storeCount; ++i) prepared += h->stores[i].prepared;
  EXPECT_GE(prepared, 17);
}

// A callback that holds the worker until the test lets it go.
struct Gate {
  std::mutex lock;
  std::condition_variable cv;
  bool open = false;
  std::vector<int> contexts;

  static int32_t Callback(int32_t, AvcDecodeIo*, AvcDecoder*, int32_t ctx, void* user) {
    Gate* g = static_cast<Gate*>(user);
    std::unique_lock<std::mutex> l(g->lock);
    g->contexts.push_back(ctx);
    g->cv.notify_all();
    g->cv.wait(l, [g] { return g->open; });
    return 0;
  }
};

// A release callback: notifies the signal it was given.
void NotifyRoom(void* user) { static_cast<PlatSignal*>(user)->Notify(); }

struct Io {
  Bytes data;
  std::vector<uint8_t> planes = std::vector<uint8_t>(32 * 32 * 2 + 64);
  int32_t status[2] = {0, 0};
  AvcDecodeIo io{};
  explicit Io(Bytes au) : data(std::move(au)) {
    uint8_t* base = planes.data() + (64 - reinterpret_cast<uintptr_t>(planes.data()) % 64) % 64;
    io.lumaPlane = base;
    io.chromaPlaneA = base + 1024;
    io.chromaPlaneB = base + 1024 + 256;
    io.bitstream = data.data();
    io.bitstreamLength = static_cast<int32_t>(data.size());
    io.pictureStatus = status;
  }
};

std::vector<Bytes> ShortStream() {
  SpsDesc sps;
  PpsDesc pps;
  std::vector<Bytes> aus = {Concat({MakeSps(sps), MakePps(pps), MakeSlice(SliceDesc{}, sps, pps)})};
  for (int fn = 1; fn < 3; ++fn) {
    SliceDesc p;
    p.nalType = 1;
    p.sliceType = 5;
    p.frameNum = fn;
    p.pocLsb = 2 * fn;
    aus.push_back(MakeSlice(p, sps, pps));
  }
  return aus;
}

TEST(AvcInterface, DecodeRefusesWhenEveryJobIsTakenAndKeepsItsContext) {
  TestDecoder dec(TestDecoder::Options{});
  Gate gate;
  AVCDEC_SetOutputCallback(dec.handle(), Gate::Callback, &gate);
  std::vector<Bytes> aus = ShortStream();
  Io a(aus[0]), b(aus[1]), c(aus[2]);

  // A plane that is 8- but not 16-byte aligned: refused, nothing queued.
  c.io.lumaPlane += 8;
  EXPECT_EQ(AVCDEC_Decode(dec.handle(), &c.io), AVCDEC_ERR_MEMORY);
  c.io.lumaPlane -= 8;
  uint8_t* stream = c.io.bitstream;
  c.io.bitstream = nullptr;
  EXPECT_EQ(AVCDEC_Decode(dec.handle(), &c.io), AVCDEC_ERR_MEMORY);
  c.io.bitstream = stream;
  c.io.pictureStatus = nullptr;
  EXPECT_EQ(AVCDEC_Decode(dec.handle(), &c.io), AVCDEC_ERR_POINTER);
  c.io.pictureStatus = c.status;

  // One thread, two contexts, two jobs: the third access unit waits its turn.
  PlatSignal room;
  EXPECT_EQ(AVCDEC_SetReleaseCallback(nullptr, NotifyRoom, &room), AVCDEC_ERR_POINTER);
  ASSERT_EQ(AVCDEC_SetReleaseCallback(dec.handle(), NotifyRoom, &room), AVCDEC_OK);
  EXPECT_EQ(AVCDEC_Decode(dec.handle(), &a.io), AVCDEC_OK);
  EXPECT_EQ(AVCDEC_Decode(dec.handle(), &b.io), AVCDEC_OK);
  const uint64_t mark = room.Mark();
  EXPECT_EQ(AVCDEC_Decode(dec.handle(), &c.io), AVCDEC_REFUSED);
  {
    std::unique_lock<std::mutex> l(gate.lock);
    gate.cv.wait(l, [&] { return !gate.contexts.empty(); });
    // Nothing is released while the first unit's callback runs.
    EXPECT_EQ(room.Mark(), mark);
    gate.open = true;
    gate.cv.notify_all();
  }
  // The first job's place frees after its callback has returned, and the
  // release callback says so: the refused unit goes in at its first try.
  ASSERT_TRUE(room.WaitFrom(mark, PlatClock::now() + std::chrono::seconds(20)));
  EXPECT_EQ(AVCDEC_Decode(dec.handle(), &c.io), AVCDEC_OK);
  AVCDEC_WaitIdle(dec.handle());
  AVCDEC_SetReleaseCallback(dec.handle(), nullptr, nullptr);  // room goes before the decoder
  EXPECT_EQ(gate.contexts, (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(a.status[0], 0);
}

// Writes a pattern over every sample of every frame store, so a delivered
// picture shows which padded rows and columns it was copied from.
uint8_t LumaAt(int x, int y) { return static_cast<uint8_t>(x * 3 + y * 7); }
uint8_t ChromaAt(int x, int y) { return static_cast<uint8_t>(x * 5 + y * 11 + 1); }

void PaintStores(AvcDecoder* h, int padStride, int height) {
  for (int i = 0; i < h->storeCount; ++i) {
    h->stores[i].prepared = 1;  // painted: taking the store must not clear it
    for (int y = 0; y < height + 80; ++y)
      for (int x = 0; x < padStride; ++x) h->stores[i].luma[y * padStride + x] = LumaAt(x, y);
    for (int y = 0; y < height / 2 + 40; ++y)
      for (int x = 0; x < padStride; ++x) h->stores[i].chroma[y * padStride + x] = ChromaAt(x, y);
  }
}

TEST(AvcInterface, PicturesAreCroppedDeinterleavedAndFieldSeparated) {
  // 48 x 32 coded, cropped by 8 on the right. Modes: planar copies,
  // interleaved chroma, a field pair, and a field pair read where the decoder
  // holds it (frame rows, interleaved chroma, no planes).
  SpsDesc sps;
  sps.widthMbs = 3;
  sps.cropping = true;
  sps.crop[1] = 4;
  PpsDesc pps;
  const int P = 48 + 64, W = 40, H = 32;
  for (int mode = 0; mode < 4; ++mode) {
    const bool shared = mode == 3, interleaved = mode == 1 || shared, field = mode >= 2;
    TestDecoder::Options o;
    o.width = 48;
    o.capturePlanes = true;
    o.interleavedChroma = interleaved;
    o.sharedOutput = shared;
    TestDecoder dec(o);
    PaintStores(dec.handle(), P, H);
    SpsDesc s = sps;
    Bytes au;
    if (field) {
      s.frameMbsOnly = false;
      s.heightMapUnits = 1;
      SliceDesc top, bottom;
      top.field = bottom.field = bottom.bottom = true;
      bottom.nalType = 1;
      bottom.pocLsb = 1;
      au = Concat({MakeSps(s), MakePps(pps), MakeSlice(top, s, pps), MakeSlice(bottom, s, pps)});
    } else {
      au = Concat({MakeSps(s), MakePps(pps), MakeSlice(SliceDesc{}, s, pps)});
    }
    dec.Decode(au);
    dec.Drain();
    ASSERT_EQ(dec.deliveries.size(), 1u);
    const Delivery& d = dec.deliveries[0];
    ASSERT_EQ(d.status, AVCDEC_OK);
    EXPECT_EQ(d.width, W);
    EXPECT_EQ(d.height, H);
    EXPECT_EQ(d.field, field ? 1 : 0);
    // Output row r shows frame row r, or for fields row 2r of the top field
    // and then row 2r + 1 of the bottom field.
    auto frameRow = [&](int r, int rows) {
      return field && !shared ? (r < rows / 2 ? 2 * r : 2 * (r - rows / 2) + 1) : r;
    };
    int bad = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) bad += d.luma[y * W + x] != LumaAt(32 + x, 40 + frameRow(y, H));
    for (int y = 0; y < H / 2; ++y) {
      const int row = 20 + frameRow(y, H / 2);
      for (int x = 0; x < W / 2; ++x) {
        if (interleaved) {
          bad += d.chromaA[y * W + 2 * x] != ChromaAt(32 + 2 * x, row);
          bad += d.chromaA[y * W + 2 * x + 1] != ChromaAt(33 + 2 * x, row);
        } else {
          bad += d.chromaA[y * (W / 2) + x] != ChromaAt(32 + 2 * x, row);
          bad += d.chromaB[y * (W / 2) + x] != ChromaAt(33 + 2 * x, row);
        }
      }
    }
    EXPECT_EQ(bad, 0) << "mode " << mode;
  }
}

TEST(AvcInterface, PrivateDataLookup) {
  TestDecoder::Options o;
  o.width = o.height = 64;  // buffer 1: 9 bytes, buffer 2: 64
  TestDecoder dec(o);
  AvcDecodeContext* ctx = dec.handle()->contexts[1];
  ASSERT_EQ(ctx->privateSize1, 9u);
  uint8_t* block = nullptr;
  EXPECT_EQ(AVCDEC_GetUserData(dec.handle(), 2, &block), AVCDEC_ERR_RANGE);
  EXPECT_EQ(AVCDEC_GetUserData(dec.handle(), 1, nullptr), AVCDEC_ERR_POINTER);

  const uint8_t rize3[] = {'R', 'I', 'Z', 'E', 3, 0, 7, 8, 9};
  const uint8_t rize4[] = {'R', 'I', 'Z', 'E', 4, 0, 7, 8, 9};
  const uint8_t raru2[] = {'R', 'A', 'R', 'U', 2, 0, 1, 2};
  struct Case {
    const char* name;
    int control;
    const uint8_t* buf1;
    size_t len1;
    const uint8_t* buf2;
    size_t len2;
    uint32_t count2;
    int32_t expected;
    bool fromBuffer1;
  } cases[] = {
      {"collection off", 0, rize3, 9, nullptr, 0, 0, 0, false},
      {"tagged block in buffer 1", 1, rize3, 9, nullptr, 0, 0, 9, true},
      {"block longer than buffer 1", 1, rize4, 9, nullptr, 0, 0, 0, true},
      {"tagged block in buffer 2", 1, nullptr, 0, raru2, 8, 30, 8, false},
      {"untagged bytes of buffer 2", 1, nullptr, 0, nullptr, 0, 12, 12, false},
  };
  for (const Case& c : cases) {
    std::memset(ctx->privateData1, 0, ctx->privateSize1);
    std::memset(ctx->privateData2, 0, ctx->privateSize2);
    if (c.buf1) std::memcpy(ctx->privateData1, c.buf1, c.len1);
    if (c.buf2) std::memcpy(ctx->privateData2, c.buf2, c.len2);
    ctx->controlWord = c.control;
    ctx->privateCount2 = c.count2;
    block = nullptr;
    EXPECT_EQ(AVCDEC_GetUserData(dec.handle(), 1, &block), c.expected) << c.name;
    if (c.control) {
      EXPECT_EQ(block, c.fromBuffer1 ? ctx->privateData1 : ctx->privateData2) << c.name;
    }
  }
}

TEST(AvcInterface, WaitsForStoresAndRowsEnd) {
  TestDecoder dec(TestDecoder::Options{});
  AvcDecoder* h = dec.handle();
  AvcDecodeContext* ctx = h->contexts[1];
  for (int i = 0; i < h->storeCount; ++i) h->stores[i].busy.store(1);

  // Earlier access units are still to be delivered: the taker sleeps until a
  // delivery frees a store.
  ctx->jobSeq = 5;
  std::atomic<bool> done{false};
  AvcFrameStore* got = nullptr;
  std::thread taker([&] {
    got = AvcDpb_GetFreeFrame(ctx);
    done = true;
  });
  // The taker sleeps once it has said which delivery it waits for.
  EXPECT_TRUE(studio_test::WaitUntil([&] { return h->deliveries.lowestNeed.load() != UINT32_MAX; }));
  EXPECT_FALSE(done.load());
  h->stores[2].busy.store(0);
  h->delivered.store(1);
  h->deliveries.store(h->deliveries.load() + 1);
  taker.join();
  EXPECT_EQ(got, &h->stores[2]);

  // Everything before it delivered and still no store: nothing will free
  // one, so the taker gives up at once instead of waiting forever.
  h->delivered.store(5);
  EXPECT_EQ(AvcDpb_GetFreeFrame(ctx), nullptr);
  for (int i = 0; i < h->storeCount; ++i) h->stores[i].busy.store(0);
  h->delivered.store(0);

  // A wait for rows of a reference picture ends when the rows are published,
  // at once for a complete picture; rows short of the need do not end it.
  AvcProgress counter;
  counter.store(3);
  EXPECT_TRUE(AvcDec_WaitRows(ctx, &counter, 3));
  counter.store(kAvcRowsComplete);
  EXPECT_TRUE(AvcDec_WaitRows(ctx, &counter, 60));
  counter.store(3);
  done = false;
  bool waited = false;
  std::thread reader([&] {
    waited = AvcDec_WaitRows(ctx, &counter, 5);
    done = true;
  });
  EXPECT_TRUE(studio_test::WaitUntil([&] { return counter.lowestNeed.load() == 5; }));
  counter.store(4);
  // A store short of the need wakes nobody (waking clears the need).
  EXPECT_EQ(counter.lowestNeed.load(), 5u);
  EXPECT_FALSE(done.load());
  counter.store(5);
  reader.join();
  EXPECT_TRUE(waited);
}

// An abort ends every wait a worker can be in: a free frame store, the rows
// of a reference, the parse and delivery turns, and the caller's WaitIdle.
TEST(AvcInterface, AbortEndsEveryWaitAndDropsTheQueuedUnits) {
  TestDecoder::Options o;
  o.threads = 2;
  auto dec = std::make_unique<TestDecoder>(o);
  AvcDecoder* h = dec->handle();
  Gate gate;
  AVCDEC_SetOutputCallback(h, Gate::Callback, &gate);
  std::vector<Bytes> aus = ShortStream();
  Io a(aus[0]), b(aus[1]), c(aus[2]);
  ASSERT_EQ(AVCDEC_Decode(h, &a.io), AVCDEC_OK);
  ASSERT_EQ(AVCDEC_Decode(h, &b.io), AVCDEC_OK);
  ASSERT_EQ(AVCDEC_Decode(h, &c.io), AVCDEC_OK);
  {
    // The first picture's callback holds its worker; the others wait for
    // their turns.
    std::unique_lock<std::mutex> l(gate.lock);
    gate.cv.wait(l, [&] { return !gate.contexts.empty(); });
  }
  AvcDecodeContext* spare = h->contexts[3];
  for (int i = 0; i < h->storeCount; ++i) h->stores[i].busy.fetch_add(1);
  spare->jobSeq = 100;
  std::atomic<int> ended{0};
  AvcFrameStore* store = reinterpret_cast<AvcFrameStore*>(&gate);
  AvcProgress& unfinished = h->stores[h->storeCount - 1].progress[0];
  unfinished.store(1);
  std::thread taker([&] {
    store = AvcDpb_GetFreeFrame(spare);
    ++ended;
  });
  std::thread reader([&] {
    AvcDec_WaitRows(spare, &unfinished, 50);
    ++ended;
  });
  // Both sleep once they have said what they wait for.
  EXPECT_TRUE(studio_test::WaitUntil([&] {
    return unfinished.lowestNeed.load() == 50 && h->deliveries.lowestNeed.load() != UINT32_MAX;
  }));
  EXPECT_EQ(ended.load(), 0);

  // The abort tells a submitter waiting for a place that none will come.
  PlatSignal room;
  ASSERT_EQ(AVCDEC_SetReleaseCallback(h, NotifyRoom, &room), AVCDEC_OK);
  const uint64_t mark = room.Mark();
  EXPECT_EQ(AVCDEC_Abort(h), AVCDEC_OK);
  EXPECT_NE(room.Mark(), mark);
  taker.join();
  reader.join();
  EXPECT_EQ(store, nullptr);
  EXPECT_EQ(AVCDEC_WaitIdle(h), AVCDEC_OK);  // returns with the first callback still held
  EXPECT_EQ(AVCDEC_Decode(h, &b.io), AVCDEC_REFUSED);
  {
    std::lock_guard<std::mutex> l(gate.lock);
    gate.open = true;
    gate.cv.notify_all();
  }
  for (int i = 0; i < h->storeCount; ++i) h->stores[i].busy.fetch_sub(1);
  dec.reset();
  EXPECT_EQ(gate.contexts, (std::vector<int>{0}));
  EXPECT_EQ(AVCDEC_Abort(nullptr), AVCDEC_ERR_POINTER);
}


// A new sequence of another size, or with more reference frames, starts at
// an IDR picture: the pictures before it are delivered, the stores are made
// anew for it and its pictures leave at its size; one larger than the
// caller's planes is not written past them: decoding ends there, as a failure
// does. A picture that is not an IDR picture cannot start such a sequence.
TEST(AvcInterface, ANewSequenceStartsAtAnIdrPicture) {
  SpsDesc small;
  small.numRefFrames = 1;
  SpsDesc large = small;
  large.widthMbs = 5;
  large.heightMapUnits = 3;
  large.numRefFrames = 3;
  const PpsDesc pps;
  SliceDesc p;
  p.nalType = 1;
  p.refIdc = 2;
  p.sliceType = 5;
  p.frameNum = 1;
  p.pocLsb = 2;
  SliceDesc secondIdr;
  secondIdr.idrPicId = 1;
  const Bytes first = Concat({MakeSps(small), MakePps(pps), MakeSlice(SliceDesc{}, small, pps)});
  for (int threads : {1, 3}) {
    for (bool shared : {true, false}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, shared " << shared);
      TestDecoder::Options o;
      o.maxRefs = 1;
      o.threads = threads;
      o.sharedOutput = shared;
      TestDecoder dec(o);
      dec.Decode(first);
      dec.Decode(MakeSlice(p, small, pps));
      dec.Decode(Concat({MakeSps(large), MakePps(pps), MakeSlice(secondIdr, large, pps)}));
      dec.Decode(MakeSlice(p, large, pps));
      dec.Drain();
      ASSERT_EQ(dec.deliveries.size(), shared ? 4u : 3u);
      for (size_t i = 0; i < dec.deliveries.size(); ++i) {
        if (i < 2 || shared) {
          EXPECT_EQ(dec.deliveries[i].status, AVCDEC_OK) << i;
          EXPECT_EQ(dec.deliveries[i].width, i < 2 ? 32 : 80) << i;
        } else {
          EXPECT_EQ(dec.deliveries[i].status, AVCDEC_ERR_DECODE) << i;  // 80 x 48 in planes of 32 x 32
        }
      }
      EXPECT_EQ(dec.handle()->storeCount, threads + 3 + 2);
      EXPECT_EQ(dec.handle()->width, 80);
    }
  }
  TestDecoder::Options o;
  o.maxRefs = 1;
  TestDecoder dec(o);
  dec.Decode(first);
  dec.Decode(Concat({MakeSps(large), MakePps(pps), MakeSlice(p, large, pps)}));
  dec.Drain();
  ASSERT_EQ(dec.deliveries.size(), 2u);
  EXPECT_EQ(dec.deliveries[1].status, AVCDEC_ERR_DECODE);
}

// Bytes of a mapping that are resident.
size_t ResidentBytes(void* p, size_t size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> pages((size + page - 1) / page);
  if (mincore(p, size, pages.data()) != 0) return SIZE_MAX;
  size_t n = 0;
  for (unsigned char v : pages) n += (v & 1) * page;
  return n;
}

// A tiny stream whose sequence parameter set claims 8192 x 8192 commits the
// memory of what it carries, not of the stores that size would need: when
// the decoder is made for it (the caller's fresh blocks) and when it starts a
// new sequence in mid-stream (the decoder's own mapping).
TEST(AvcInterface, AHugeSequenceInATinyStreamCommitsLittleMemory) {
  SpsDesc huge;
  huge.level = 62;
  huge.widthMbs = huge.heightMapUnits = 512;
  huge.numRefFrames = 2;
  const PpsDesc pps;
  SliceDesc idr;
  idr.idrPicId = 1;
  const Bytes hugeUnit = Concat({MakeSps(huge), MakePps(pps), MakeSlice(idr, huge, pps)});
  {
    AvcStreamDetail detail{};
    AvcStreamInfo info{0, 0, &detail};
    Bytes sps = MakeSps(huge);
    ASSERT_EQ(AVCDEC_GetStreamInfo(sps.data() + 4, static_cast<int32_t>(sps.size() - 4), &info), AVCDEC_OK);
    ASSERT_EQ(info.width, 8192);
  }
  constexpr size_t kLittle = size_t{48} << 20;
  for (bool midStream : {false, true}) {
    SCOPED_TRACE(midStream ? "in mid-stream" : "from the start");
    int32_t refs = 2;
    void* pointers[AVCDEC_MAX_BLOCKS] = {};
    uint32_t sizes[AVCDEC_MAX_BLOCKS] = {};
    AvcDecParam param{midStream ? 32 : 8192, midStream ? 32 : 8192, &refs, pointers, sizes, 1, 2, 0};
    ASSERT_EQ(AVCDEC_GetMemSize(&param), AVCDEC_OK);
    for (int i = 0; i < AVCDEC_MAX_BLOCKS; ++i) {
      if (!sizes[i]) continue;
      pointers[i] = mmap(nullptr, sizes[i], PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      ASSERT_NE(pointers[i], MAP_FAILED);
    }
    AvcDecoder* dec = nullptr;
    ASSERT_EQ(AVCDEC_Create(&param, &dec), AVCDEC_OK);
    // Headers only: the pictures are taken, marked and delivered as decoded.
    AvcDec_SetSliceDataHandler(dec, AvcDec_SkipSliceData);
    std::vector<int32_t> statuses;
    std::mutex lock;
    struct Ctx {
      std::vector<int32_t>* statuses;
      std::mutex* lock;
    } c{&statuses, &lock};
    AVCDEC_SetOutputCallback(
        dec,
        [](int32_t status, AvcDecodeIo*, AvcDecoder*, int32_t, void* user) {
          Ctx* c = static_cast<Ctx*>(user);
          std::lock_guard<std::mutex> g(*c->lock);
          c->statuses->push_back(status);
          return 0;
        },
        &c);
    SpsDesc small;
    std::vector<Bytes> units;
    if (midStream) units.push_back(Concat({MakeSps(small), MakePps(pps), MakeSlice(SliceDesc{}, small, pps)}));
    units.push_back(hugeUnit);
    std::vector<std::unique_ptr<Io>> ios;
    for (const Bytes& u : units) {
      ios.push_back(std::make_unique<Io>(u));
      ios.back()->io.sharedOutput = 1;
      ASSERT_EQ(AVCDEC_Decode(dec, &ios.back()->io), AVCDEC_OK);
    }
    AVCDEC_WaitIdle(dec);
    {
      std::lock_guard<std::mutex> g(lock);
      EXPECT_EQ(statuses, std::vector<int32_t>(units.size(), AVCDEC_OK));
    }
    EXPECT_EQ(dec->width, 8192);
    size_t resident = 0, total = 0;
    if (midStream) {
      ASSERT_NE(dec->ownRegion, nullptr);
      resident = ResidentBytes(dec->ownRegion, dec->ownSize);
      total = dec->ownSize;
    }
    AVCDEC_Close(dec);
    for (int i = 0; i < AVCDEC_MAX_BLOCKS; ++i) {
      if (!sizes[i]) continue;
      resident += ResidentBytes(pointers[i], sizes[i]);
      total += sizes[i];
      munmap(pointers[i], sizes[i]);
    }
    // The stores of that size take more than 500 MB.
    EXPECT_GT(total, size_t{500} << 20);
    EXPECT_LT(resident, kLittle) << resident << " of " << total << " bytes resident";
  }
}

}  // namespace
