// The decoder interface: argument checks, the buffers and their layout, and
// whole access units built by hand: output order, random access, long-term
// references, and every way an access unit fails without ending decoding.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "hevc/hevc_decoder.h"
#include "hevc/tests/hevc_test_util.h"

using namespace hevc_test;

namespace {

HEVCDEC_PARAM Param(HEVCDEC_CODING_INFO* ci, uint32_t* sizes, int w, int h, int threads, int mode) {
  HEVCDEC_PARAM p{};
  p.width = w;
  p.height = h;
  p.coding_info = ci;
  p.buffer_sizes = sizes;
  p.thread_count = threads;
  p.thread_mode = mode;
  return p;
}

int BufferCount(const uint32_t* sizes) {
  int n = 0;
  while (n < HEVCDEC_MAX_BUFFERS && sizes[n]) ++n;
  return n;
}

std::vector<Bytes> Headers(const SpsSpec& sps = {}, const PpsSpec& pps = {}) {
  return {VpsNal({}), SpsNal(sps), PpsNal(pps)};
}

Bytes Au(std::vector<Bytes> units) { return AnnexB(units); }

Bytes Idr() {
  std::vector<Bytes> u = Headers();
  u.push_back(SliceNal({}));
  return AnnexB(u);
}

// A picture of type nalType at pocLsb whose own set refers back by the given
// deltas.
Bytes Pic(int nalType, int pocLsb, std::vector<int> negatives, int sliceType = 1,
          std::vector<int> positives = {}) {
  SliceSpec s;
  s.nalType = nalType;
  s.pocLsb = pocLsb;
  s.spsRps = false;
  s.ownNegatives = std::move(negatives);
  s.ownPositives = std::move(positives);
  s.sliceType = s.ownNegatives.empty() ? 2 : sliceType;
  return AnnexB({SliceNal(s)});
}

}  // namespace

// The interface's code of each result of each call, mapped in one place: an
// access unit without a picture is HEVCDEC_NO_OUTPUT, never a failure code.
TEST(HevcInterface, EachResultHasItsInterfaceCode) {
  using media::Result;
  const struct {
    HevcCall call;
    Result result;
    int32_t code;
  } table[] = {
      {HevcCall::kCommon, media::kOk, HEVCDEC_OK},
      {HevcCall::kCommon, media::kErrArgument, HEVCDEC_ERR_POINTER},
      {HevcCall::kCommon, media::kErrMemory, HEVCDEC_ERR_MEMORY},
      {HevcCall::kCommon, media::kErrRange, HEVCDEC_ERR_RANGE},
      {HevcCall::kCommon, media::kErrBudget, HEVCDEC_ERR_BUDGET},
      {HevcCall::kCommon, media::kErrThread, HEVCDEC_NONE},
      {HevcCall::kParseSps, media::kOk, HEVCDEC_OK},
      {HevcCall::kParseSps, media::kErrStream, HEVCDEC_NONE},
      {HevcCall::kParseSps, media::kErrUnsupported, HEVCDEC_NONE},
      {HevcCall::kParseSps, media::kErrRange, HEVCDEC_ERR_DECODE},  // the conformance window
      {HevcCall::kParsePps, media::kOk, HEVCDEC_OK},
      {HevcCall::kParsePps, media::kErrStream, HEVCDEC_ERR_INVALID},
      {HevcCall::kDecode, media::kOk, HEVCDEC_OK},
      {HevcCall::kDecode, media::kErrBusy, HEVCDEC_REFUSED},
      {HevcCall::kDecode, media::kErrStream, HEVCDEC_REFUSED},
      {HevcCall::kDecode, media::kErrRange, HEVCDEC_ERR_RANGE},
      {HevcCall::kOutput, media::kOk, HEVCDEC_OK},
      {HevcCall::kOutput, media::kNoPicture, HEVCDEC_NO_OUTPUT},
      {HevcCall::kOutput, media::kErrStream, HEVCDEC_ERR_DECODE},
  };
  for (const auto& e : table) {
    EXPECT_EQ(HevcDec_ExportedCode(e.call, e.result), e.code)
        << "call " << static_cast<int>(e.call) << ", result " << e.result;
  }
}

TEST(HevcInterface, ParametersOutOfRangeAreRefused) {
  struct Case {
    const char* what;
    int threads, mode, refs, ctb, w, h;
    int32_t code;
    uint32_t budgetMiB = 0;
  };
  const Case cases[] = {
      {"no threads", 0, 0, 4, 4, 64, 64, HEVCDEC_ERR_RANGE},
      {"nine threads", 9, 0, 4, 4, 64, 64, HEVCDEC_ERR_RANGE},
      {"mode 2", 2, 2, 4, 4, 64, 64, HEVCDEC_ERR_RANGE},
      {"ctb 2", 1, 0, 4, 2, 64, 64, HEVCDEC_ERR_RANGE},
      {"ctb 7", 1, 0, 4, 7, 64, 64, HEVCDEC_ERR_RANGE},
      {"33 references", 1, 0, 33, 4, 64, 64, HEVCDEC_ERR_RANGE},
      {"zero width", 1, 0, 4, 4, 0, 64, HEVCDEC_ERR_RANGE},
      {"beyond the highest level", 1, 0, 4, 4, 8192, 8192, HEVCDEC_ERR_RANGE},
      {"beyond the budget", 8, 0, 16, 4, 3840, 2160, HEVCDEC_ERR_BUDGET, 100},
      {"fits", 1, 1, 4, 4, 64, 64, HEVCDEC_OK},
  };
  for (const Case& c : cases) {
    HEVCDEC_CODING_INFO ci{c.refs, 0, c.ctb};
    uint32_t sizes[HEVCDEC_MAX_BUFFERS];
    HEVCDEC_PARAM p = Param(&ci, sizes, c.w, c.h, c.threads, c.mode);
    p.memory_limit_mib = c.budgetMiB;
    EXPECT_EQ(HEVCDEC_GetMemSize(&p), c.code) << c.what;
    HevcDecoder* h = nullptr;
    void* none[HEVCDEC_MAX_BUFFERS] = {};
    p.buffers = none;
    if (c.code != HEVCDEC_OK) {
      EXPECT_EQ(HEVCDEC_Create(&p, &h), c.code) << c.what;
    }
  }
  HEVCDEC_CODING_INFO ci{4, 0, 4};
  uint32_t sizes[HEVCDEC_MAX_BUFFERS];
  HEVCDEC_PARAM p = Param(&ci, sizes, 64, 64, 1, 0);
  EXPECT_EQ(HEVCDEC_GetMemSize(nullptr), HEVCDEC_ERR_POINTER);
  p.coding_info = nullptr;
  EXPECT_EQ(HEVCDEC_GetMemSize(&p), HEVCDEC_ERR_POINTER);
  p.coding_info = &ci;
  HevcDecoder* h = nullptr;
  EXPECT_EQ(HEVCDEC_Create(&p, &h), HEVCDEC_ERR_POINTER);  // no buffers
  EXPECT_EQ(HEVCDEC_Destroy(nullptr), HEVCDEC_OK);
}

TEST(HevcInterface, BuffersFollowTheThreadingMode) {
  struct Case {
    int threads, mode, contexts;
  };
  const Case cases[] = {{1, 0, 1}, {1, 1, 1}, {8, 0, 8}, {3, 1, 3}, {7, 1, 6}};
  for (const Case& c : cases) {
    HEVCDEC_CODING_INFO ci{4, 0, 4};
    uint32_t sizes[HEVCDEC_MAX_BUFFERS];
    HEVCDEC_PARAM p = Param(&ci, sizes, 64, 64, c.threads, c.mode);
    ASSERT_EQ(HEVCDEC_GetMemSize(&p), HEVCDEC_OK);
    // The contexts, then one picture buffer (the pictures are small).
    EXPECT_EQ(BufferCount(sizes), c.contexts + 1) << c.threads << "/" << c.mode;
    for (int i = 0; i < BufferCount(sizes); ++i) EXPECT_EQ(sizes[i] % 64, 0u);
  }
  // Large pictures spread over several picture buffers.
  HEVCDEC_CODING_INFO ci{8, 1, 6};
  uint32_t sizes[HEVCDEC_MAX_BUFFERS];
  HEVCDEC_PARAM p = Param(&ci, sizes, 4096, 2176, 1, 0);
  ASSERT_EQ(HEVCDEC_GetMemSize(&p), HEVCDEC_OK);
  EXPECT_GT(BufferCount(sizes), 3);
}

// Creation refuses a missing or short buffer; pictures' memory is touched
// only once a picture needs it.
TEST(HevcInterface, CreateChecksBuffersAndTouchesPicturesOnlyWhenNeeded) {
  HEVCDEC_CODING_INFO ci{4, 0, 4};
  uint32_t sizes[HEVCDEC_MAX_BUFFERS];
  HEVCDEC_PARAM p = Param(&ci, sizes, 64, 64, 1, 0);
  ASSERT_EQ(HEVCDEC_GetMemSize(&p), HEVCDEC_OK);
  const int n = BufferCount(sizes);
  std::vector<std::vector<uint8_t>> mem(n);
  void* buffers[HEVCDEC_MAX_BUFFERS] = {};
  for (int i = 0; i < n; ++i) {
    mem[i].assign(sizes[i], 0xCD);
    buffers[i] = mem[i].data();
  }
  p.buffers = buffers;
  HevcDecoder* h = nullptr;
  sizes[n - 1] -= 64;
  EXPECT_EQ(HEVCDEC_Create(&p, &h), HEVCDEC_ERR_MEMORY);
  sizes[n - 1] += 64;
  buffers[0] = nullptr;
  EXPECT_EQ(HEVCDEC_Create(&p, &h), HEVCDEC_ERR_MEMORY);
  EXPECT_EQ(h, nullptr);
  buffers[0] = mem[0].data();
  ASSERT_EQ(HEVCDEC_Create(&p, &h), HEVCDEC_OK);
  const std::vector<uint8_t>& pictures = mem[n - 1];
  auto untouched = [&] {
    size_t k = 0;
    for (size_t i = pictures.size(); i-- > 0 && pictures[i] == 0xCD;) ++k;
    return k;
  };
  EXPECT_EQ(untouched(), pictures.size());  // not one byte yet
  std::vector<uint8_t> planes(64 * 64 * 2 + 64);
  uint8_t* y = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(planes.data()) + 63) & ~uintptr_t{63});
  Bytes au = Idr();
  au.resize(au.size() + 8);
  int32_t tag = 0;
  HEVCDEC_IO io{};
  io.y = y;
  io.cb = y + 4096;
  io.cr = y + 5120;
  io.data = au.data();
  io.length = static_cast<int32_t>(au.size() - 8);
  io.tag = &tag;
  EXPECT_EQ(HEVCDEC_Decode(h, &io), HEVCDEC_OK);
  // One picture of the six was needed: most of the buffer is still untouched.
  EXPECT_GT(untouched(), pictures.size() / 2);
  HEVCDEC_Destroy(h);
}

TEST(HevcInterface, DecodeChecksItsRecord) {
  TestDecoder dec({});
  ASSERT_EQ(dec.createResult(), HEVCDEC_OK);
  alignas(64) static uint8_t planes[64 * 64 * 2];
  Bytes au = Idr();
  int32_t tag = 0;
  struct Case {
    const char* what;
    int shift;   // misalignment of cb
    bool noTag;
    bool noData;
    int32_t code;
  };
  const Case cases[] = {{"misaligned", 8, false, false, HEVCDEC_ERR_MEMORY},
                        {"no tag", 0, true, false, HEVCDEC_ERR_POINTER},
                        {"no data", 0, false, true, HEVCDEC_ERR_MEMORY}};
  for (const Case& c : cases) {
    HEVCDEC_IO io{};
    io.y = planes;
    io.cb = planes + 4096 + c.shift;
    io.cr = planes + 5120;
    io.data = c.noData ? nullptr : au.data();
    io.length = static_cast<int32_t>(au.size());
    io.tag = c.noTag ? nullptr : &tag;
    EXPECT_EQ(HEVCDEC_Decode(dec.handle(), &io), c.code) << c.what;
  }
  EXPECT_EQ(HEVCDEC_Decode(nullptr, nullptr), HEVCDEC_ERR_POINTER);
  EXPECT_TRUE(dec.deliveries().empty());
  // After an abort nothing is accepted and nothing calls back.
  EXPECT_EQ(HEVCDEC_Abort(dec.handle()), HEVCDEC_OK);
  EXPECT_EQ(dec.Decode(Idr()), HEVCDEC_REFUSED);
  EXPECT_TRUE(dec.deliveries().empty());
}

// Pictures leave in output order, in every threading mode; parameter sets
// alone and skipped leading pictures are no failure.
TEST(HevcInterface, PicturesLeaveInOutputOrder) {
  SpsSpec sps;
  sps.reorder = 2;
  std::vector<Bytes> aus;
  {
    std::vector<Bytes> u = Headers(sps);
    aus.push_back(AnnexB(u));  // parameter sets only
    u.clear();
    u.push_back(SliceNal({}));
    aus.push_back(AnnexB(u));  // IDR, POC 0
  }
  aus.push_back(Pic(1, 4, {4}));                // P 4
  aus.push_back(Pic(1, 2, {2}, 0, {2}));        // B 2
  aus.push_back(Pic(0, 1, {1}, 0, {1, 3}));     // B 1 (not a reference)
  aus.push_back(Pic(0, 3, {1, 3}, 0, {1}));     // B 3
  aus.push_back(Pic(1, 8, {4}));                // P 8
  aus.push_back(Pic(1, 6, {2}, 0, {2}));        // B 6
  for (const auto& mode : std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {3, 0}, {4, 1}, {6, 1}}) {
    TestDecoder::Options o;
    o.threads = mode.first;
    o.threadMode = mode.second;
    TestDecoder dec(o);
    ASSERT_EQ(dec.createResult(), HEVCDEC_OK);
    for (const Bytes& au : aus) ASSERT_EQ(dec.Decode(au), HEVCDEC_OK);
    HEVCDEC_Flush(dec.handle());
    ASSERT_EQ(dec.Drain(), HEVCDEC_OK);
    EXPECT_EQ(dec.OutputPocs(), (std::vector<int32_t>{0, 1, 2, 3, 4, 6, 8})) << mode.first;
    EXPECT_EQ(dec.CountResult(HEVCDEC_ERR_DECODE), 0);
    EXPECT_GE(dec.CountResult(HEVCDEC_NO_OUTPUT), 1);  // the parameter sets
  }
}

// With frame workers, an access unit that holds only parameter sets must not
// keep the next access unit from being handed on until the picture before it
// has left: here the first picture's output is held until the third access
// unit has been taken, which only ever happens when hand-over does not wait
// for output.
TEST(HevcInterface, AnAccessUnitWithoutAPictureDoesNotHoldBackTheNext) {
  struct Held {
    std::mutex lock;
    std::condition_variable cv;
    bool released = false;
    bool timedOut = false;
    int failed = 0;
    std::vector<int32_t> pocs;
  } held;
  auto callback = [](int32_t result, HEVCDEC_IO* io, HevcDecoder*, int32_t, void* user) -> int32_t {
    Held* h = static_cast<Held*>(user);
    std::unique_lock<std::mutex> hold(h->lock);
    if (io->tag && *io->tag == 0) {
      // A generous limit only so that a failure ends rather than hangs.
      if (!h->cv.wait_for(hold, std::chrono::seconds(120), [&] { return h->released; })) h->timedOut = true;
    }
    if (result == HEVCDEC_ERR_DECODE) ++h->failed;
    if (result == HEVCDEC_OK) h->pocs.push_back(io->out_poc);
    return 0;
  };
  TestDecoder::Options o;
  o.threads = 3;
  TestDecoder dec(o);
  ASSERT_EQ(dec.createResult(), HEVCDEC_OK);
  ASSERT_EQ(HEVCDEC_SetOutputCallback(dec.handle(), callback, &held), HEVCDEC_OK);
  ASSERT_EQ(dec.Decode(Idr()), HEVCDEC_OK);              // worker 0: its output is held
  ASSERT_EQ(dec.Decode(Au(Headers())), HEVCDEC_OK);      // worker 1: parameter sets only
  ASSERT_EQ(dec.Decode(Pic(1, 1, {1})), HEVCDEC_OK);     // worker 2
  {
    std::lock_guard<std::mutex> hold(held.lock);
    held.released = true;
    held.cv.notify_all();
  }
  HEVCDEC_Flush(dec.handle());
  ASSERT_EQ(dec.Drain(), HEVCDEC_OK);
  EXPECT_FALSE(held.timedOut);
  EXPECT_EQ(held.failed, 0);
  EXPECT_EQ(held.pocs, (std::vector<int32_t>{0, 1}));
}

TEST(HevcInterface, RandomAccessSkipsLeadingPicturesAndPocWraps) {
  SpsSpec sps;
  sps.log2PocLsbMinus4 = 0;  // 16 values
  std::vector<Bytes> u = Headers(sps);
  SliceSpec cra;
  cra.nalType = 21;
  cra.pocLsb = 8;
  cra.pocLsbBits = 4;
  cra.spsRps = false;
  u.push_back(SliceNal(cra));
  TestDecoder dec({});
  ASSERT_EQ(dec.Decode(AnnexB(u)), HEVCDEC_OK);
  SliceSpec rasl;
  rasl.nalType = 8;
  rasl.pocLsb = 6;
  rasl.pocLsbBits = 4;
  rasl.spsRps = false;
  rasl.ownNegatives = {2};  // a picture before the stream began
  rasl.sliceType = 1;
  ASSERT_EQ(dec.Decode(AnnexB({SliceNal(rasl)})), HEVCDEC_OK);
  // Trailing pictures across the wrap of the 4-bit LSB: POC 12, 16, 20, 24.
  for (int poc = 12; poc <= 24; poc += 4) {
    SliceSpec p;
    p.nalType = 1;
    p.pocLsb = poc & 15;
    p.pocLsbBits = 4;
    p.spsRps = false;
    p.ownNegatives = {4};
    p.sliceType = 1;
    ASSERT_EQ(dec.Decode(AnnexB({SliceNal(p)})), HEVCDEC_OK) << poc;
  }
  dec.Drain();
  EXPECT_EQ(dec.OutputPocs(), (std::vector<int32_t>{8, 12, 16, 20, 24}));
  EXPECT_EQ(dec.CountResult(HEVCDEC_ERR_DECODE), 0);
}

// An end of sequence after a picture starts a new random access, on the
// caller's thread and on frame workers alike: leading pictures of the next
// CRA are skipped.
TEST(HevcInterface, EndOfSequenceStartsANewRandomAccess) {
  for (int threads : {1, 3}) {
    TestDecoder::Options o;
    o.threads = threads;
    TestDecoder dec(o);
    std::vector<Bytes> u = Headers();
    u.push_back(SliceNal({}));
    ASSERT_EQ(dec.Decode(AnnexB(u)), HEVCDEC_OK);
    Bytes p1 = Pic(1, 1, {1});
    const Bytes eos = AnnexB({Bytes{36 << 1, 1}});
    p1.insert(p1.end(), eos.begin(), eos.end());
    ASSERT_EQ(dec.Decode(p1), HEVCDEC_OK);
    SliceSpec cra;
    cra.nalType = 21;
    cra.pocLsb = 8;
    cra.spsRps = false;
    ASSERT_EQ(dec.Decode(AnnexB({SliceNal(cra)})), HEVCDEC_OK);
    ASSERT_EQ(dec.Decode(Pic(8, 6, {2}, 1, {2})), HEVCDEC_OK);  // refers to a picture before the end
    ASSERT_EQ(dec.Decode(Pic(1, 9, {1})), HEVCDEC_OK);
    HEVCDEC_Flush(dec.handle());
    dec.Drain();
    EXPECT_EQ(dec.CountResult(HEVCDEC_ERR_DECODE), 0) << threads;
    EXPECT_EQ(dec.OutputPocs(), (std::vector<int32_t>{0, 1, 8, 9})) << threads;
  }
}

// A long-term reference named by its LSB alone is found by its masked POC.
TEST(HevcInterface, LongTermReferenceByLsbIsFoundMasked) {
  SpsSpec sps;
  sps.longTerm = true;
  TestDecoder dec({});
  std::vector<Bytes> u = Headers(sps);
  u.push_back(SliceNal({}));
  ASSERT_EQ(dec.Decode(AnnexB(u)), HEVCDEC_OK);
  const int chain[][2] = {{100, 100}, {200, 100}, {260, 60}};
  for (const auto& step : chain) {
    SliceSpec p;
    p.nalType = 1;
    p.pocLsb = step[0] & 255;
    p.spsRps = false;
    p.ownNegatives = {step[1]};
    p.sliceType = 1;
    p.longTermPresent = true;
    ASSERT_EQ(dec.Decode(AnnexB({SliceNal(p)})), HEVCDEC_OK) << step[0];
  }
  SliceSpec lt;
  lt.nalType = 1;
  lt.pocLsb = 300 & 255;
  lt.spsRps = false;
  lt.sliceType = 1;
  lt.longTermPresent = true;
  lt.numLongTermPics = 1;
  lt.ltLsb = {260 & 255};
  ASSERT_EQ(dec.Decode(AnnexB({SliceNal(lt)})), HEVCDEC_OK);
  dec.Drain();
  EXPECT_EQ(dec.OutputPocs(), (std::vector<int32_t>{0, 100, 200, 260, 300}));
}

// Every way an access unit fails: the callback says so, HEVCDEC_Decode
// refuses it, its picture buffer comes back, and the next access unit decodes.
TEST(HevcInterface, FailedAccessUnitsLeaveTheDecoderUsable) {
  auto slice = [](std::function<void(SliceSpec&)> f) {
    SliceSpec s;
    f(s);
    return SliceNal(s);
  };
  struct Case {
    const char* what;
    std::function<Bytes()> au;
  };
  const Case cases[] = {
      {"unknown picture set", [&] { return Au({slice([](SliceSpec& s) { s.ppsId = 2; })}); }},
      {"slice type 3", [&] { return Au({slice([](SliceSpec& s) { s.sliceType = 3; })}); }},
      {"P slice in an IDR", [&] { return Au({slice([](SliceSpec& s) { s.sliceType = 1; })}); }},
      {"two pictures in one access unit", [&] { return Au({SliceNal({}), SliceNal({})}); }},
      {"missing reference", [&] { return Pic(1, 5, {3}); }},
      {"segment addresses not increasing",
       [&] {
         return Au({SliceNal({}), slice([](SliceSpec& s) {
                      s.first = false;
                      s.address = 0;
                    })});
       }},
      {"forbidden bit", [&] {
         Bytes b = Idr();
         b[4] |= 0x80;
         return b;
       }},
      {"unsupported sequence set", [&] {
         SpsSpec s;
         s.chroma = 2;
         return Au({SpsNal(s)});
       }},
      {"too many emulation bytes", [&] {
         BitWriter w;
         for (int i = 0; i < 1100; ++i) w.U(0x000001, 24);
         w.Trailing();
         return Au({Nal(39, w)});
       }},
      {"33 long-term pictures", [&] {
         SpsSpec lt;
         lt.longTerm = true;
         std::vector<Bytes> u = Headers(lt);
         u.push_back(slice([](SliceSpec& s) {
           s.nalType = 1;
           s.pocLsb = 1;
           s.spsRps = false;
           s.ownNegatives = {1};
           s.sliceType = 1;
           s.longTermPresent = true;
           s.numLongTermPics = 33;
         }));
         return Au(u);
       }},
  };
  // On the caller's thread, and on frame workers (where failures reach only
  // the callback).
  for (int threads : {1, 3}) {
    TestDecoder::Options o;
    o.threads = threads;
    TestDecoder dec(o);
    ASSERT_EQ(dec.Decode(AnnexB(Headers())), HEVCDEC_OK);
    // More failures than picture buffers: each failed picture gives its buffer back.
    for (int round = 0; round < 2; ++round) {
      for (const Case& c : cases) {
        ASSERT_EQ(dec.Decode(AnnexB({SliceNal({})})), HEVCDEC_OK) << c.what;  // an IDR to refer to
        EXPECT_EQ(dec.Decode(c.au()), threads == 1 ? HEVCDEC_REFUSED : HEVCDEC_OK) << c.what;
        ASSERT_EQ(dec.Decode(AnnexB(Headers())), HEVCDEC_OK);
      }
    }
    ASSERT_EQ(dec.Decode(AnnexB({SliceNal({})})), HEVCDEC_OK);
    ASSERT_EQ(dec.Decode(Pic(1, 1, {1})), HEVCDEC_OK);
    HEVCDEC_Flush(dec.handle());
    dec.Drain();
    const int n = static_cast<int>(sizeof(cases) / sizeof(cases[0]));
    EXPECT_EQ(dec.CountResult(HEVCDEC_ERR_DECODE), 2 * n) << threads;
    // The failed access units are the ones that said so, in submission order.
    int k = 0;
    for (const Delivery& d : dec.deliveries()) {
      if (d.result != HEVCDEC_ERR_DECODE) continue;
      EXPECT_EQ(d.tag, 2 + 3 * k) << cases[k % n].what;
      ++k;
    }
    EXPECT_EQ(dec.OutputPocs().size(), static_cast<size_t>(2 * n + 2));
    EXPECT_EQ(dec.OutputPocs().back(), 1);
  }
}

// Sixteen independent slices fit a picture; a seventeenth fails it.
TEST(HevcInterface, SeventeenSlicesFailThePicture) {
  SpsSpec sps;
  sps.width = 128;  // 8 x 4 CTBs
  for (int slices : {16, 17}) {
    TestDecoder::Options o;
    o.width = 128;
    TestDecoder dec(o);
    std::vector<Bytes> u = Headers(sps);
    for (int i = 0; i < slices; ++i) {
      SliceSpec s;
      s.first = i == 0;
      s.address = i;
      s.addressBits = 5;
      s.geometry.width = 128;
      s.geometry.ctbCount = i + 1 < slices ? 1 : -1;
      u.push_back(SliceNal(s));
    }
    EXPECT_EQ(dec.Decode(AnnexB(u)), slices == 16 ? HEVCDEC_OK : HEVCDEC_REFUSED) << slices;
  }
}

// A PCM coding unit: its samples follow the terminated arithmetic code at the
// next byte, land in its block of every plane, and decoding goes on after them
// with the contexts kept (a decoder lost after the samples fails the picture
// at its last CTB's end_of_slice_segment_flag).
TEST(HevcInterface, PcmSamplesAreReadAtTheByteAfterTheirFlag) {
  SpsSpec sps;
  sps.pcm = true;
  sps.pcmBitDepth = 8;
  SliceSpec s;
  s.geometry.pcm = true;
  for (bool pcmFirst : {false, true}) {
    s.geometry.pcmFirstCu = pcmFirst;
    std::vector<Bytes> u = Headers(sps);
    u.push_back(SliceNal(s));
    TestDecoder dec({});
    ASSERT_EQ(dec.Decode(AnnexB(u)), HEVCDEC_OK) << pcmFirst;
    ASSERT_EQ(dec.Drain(), HEVCDEC_OK);
    ASSERT_EQ(dec.deliveries().size(), 1u);
    const Bytes& p = dec.deliveries()[0].planes;
    ASSERT_EQ(p.size(), 64u * 64 * 3 / 2);
    const uint8_t* cb = p.data() + 64 * 64;
    const uint8_t* cr = cb + 32 * 32;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) ASSERT_EQ(p[y * 64 + x], pcmFirst ? 200 : 128) << x << "," << y;
    }
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        ASSERT_EQ(cb[y * 32 + x], pcmFirst ? 50 : 128);
        ASSERT_EQ(cr[y * 32 + x], pcmFirst ? 60 : 128);
      }
    }
  }
}
