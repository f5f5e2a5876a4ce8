// The multi-threaded H.264 decode driver over a stand-in asynchronous decoder:
// thread counts, the ring, decode-order and presentation-order delivery, the
// drain at the end of the stream, start times, size changes and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/avc_decode_driver.h"
#include "core/tests/fake_avc_wrapper.h"
#include "studio_test.h"

namespace {

struct Delivered {
  GRV_FRAME_INFOR record;
  fake_avc::Stamp stamp;
  int length;
  std::thread::id thread;
};

struct Sink {
  std::mutex mutex;
  std::vector<Delivered> pictures;

  static int Callback(GRV_FRAME_INFOR* info, void** data, int* length, void* user) {
    Sink* sink = static_cast<Sink*>(user);
    Delivered d{*info, {}, *length, std::this_thread::get_id()};
    std::memcpy(&d.stamp, *data, sizeof d.stamp);
    std::lock_guard<std::mutex> g(sink->mutex);
    sink->pictures.push_back(d);
    return 0;
  }
  std::vector<Delivered> Take() {
    std::lock_guard<std::mutex> g(mutex);
    return pictures;
  }
};

// A unit of its own bytes per frame.
struct Unit {
  GRV_FRAME_INFOR record;
  std::vector<uint8_t> data;
};

Unit MakeUnit(uint32_t type, uint32_t time, uint16_t width = 320, uint16_t height = 240, float rate = 25.0f) {
  Unit u{};
  u.record.kind = 0x100;
  u.record.time = time;
  u.record.width = width;
  u.record.height = height;
  u.record.rate.frameRate = rate;
  u.record.frameType = type;
  u.data = {0, 0, 0, 1, static_cast<uint8_t>(time), static_cast<uint8_t>(time >> 8), static_cast<uint8_t>(type)};
  return u;
}

class Driver : public ::testing::Test {
 protected:
  void Start(uint32_t start = 0, uint32_t end = 0xFFFFFFFF) {
    GRV_INPUT_PARAM p{};
    p.start = start;
    p.end = end;
    p.callback = &Sink::Callback;
    p.user = &sink_;
    ASSERT_EQ(driver_.SetParam(&p), GRV_OK);
  }
  int Feed(Unit& u) { return driver_.Decode(&u.record, u.data.data(), static_cast<int>(u.data.size())); }
  void FeedAll(std::vector<Unit>& units) {
    for (Unit& u : units) ASSERT_EQ(Feed(u), GRV_OK) << "unit at " << u.record.time;
  }

  fake_avc::Installed fake_;
  Sink sink_;
  CAvcDecodeDriver driver_;
};

TEST(DriverThreads, ShareOfTheCoresAtLeastWhatThePictureNeeds) {
  struct Case {
    int width, height;
    float rate;
    int cores, sessions;
    int threads;
  };
  for (const Case& c : {
           // One session takes every core, up to what the decoder takes.
           Case{1920, 1080, 30, 1, 1, 1}, Case{1920, 1080, 30, 6, 1, 6}, Case{1920, 1080, 30, 64, 1, 8},
           // A dissolve's two sessions take half each; more sessions than
           // cores still get one thread each.
           Case{1920, 1080, 30, 6, 2, 3}, Case{1920, 1080, 30, 7, 2, 3}, Case{1920, 1080, 30, 2, 5, 1},
           Case{1920, 1080, 30, 0, 0, 1},
           // A large picture or a high rate gets the threads it needs where
           // there are cores for them, beyond its share.
           Case{2048, 1088, 30, 8, 8, 2}, Case{2560, 1920, 30, 8, 8, 4}, Case{1280, 720, 60, 4, 4, 2},
           Case{640, 480, 120, 4, 2, 4}, Case{640, 480, 120, 2, 2, 2}, Case{2560, 1920, 30, 1, 1, 1},
           Case{320, 240, 55, 4, 4, 1}}) {
    EXPECT_EQ(CAvcDecodeDriver::ThreadCount(c.width, c.height, c.rate, c.cores, c.sessions), c.threads)
        << c.width << "x" << c.height << "@" << c.rate << " on " << c.cores << " cores for " << c.sessions;
  }
}

// Without B pictures every picture goes out in decode order with its own
// record, from the decoder's thread, as soon as it is done.
TEST_F(Driver, DecodeOrderWithoutBPictures) {
  fake_.Change([](fake_avc::Script& s) { s.delayMs = 1; });
  Start();
  std::vector<Unit> units;
  for (uint32_t i = 0; i < 12; ++i) units.push_back(MakeUnit(i % 6 == 0 ? GRV_PICTURE_I : GRV_PICTURE_P, 40 * i, 320, 240, 60.0f));
  FeedAll(units);
  ASSERT_EQ(driver_.Drain(), GRV_OK);
  const auto got = sink_.Take();
  ASSERT_EQ(got.size(), units.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].record.kind, uint32_t{GRV_FRAME_YUV420});
    EXPECT_EQ(got[i].record.time, units[i].record.time);
    EXPECT_EQ(got[i].stamp.hash, fake_avc::Hash(units[i].data.data(), units[i].data.size()));
    EXPECT_EQ(got[i].length, 320 * 240 * 3 / 2);
    EXPECT_NE(got[i].thread, std::this_thread::get_id());
  }
  // The share of the cores this thread may use.
  const auto script = fake_.Snapshot();
  EXPECT_EQ(script.openThreads,
            std::vector<int>{CAvcDecodeDriver::ThreadCount(320, 240, 60.0f, CAvcDecodeDriver::UsableCores(), 1)});
}

// With B pictures the reorder queue puts the pictures in time order; the last
// ones come out at the end of the stream, the final one marked last.
TEST_F(Driver, PresentationOrderAndDrain) {
  Start();
  driver_.UseReorderQueue();
  std::vector<Unit> units;
  const std::pair<uint32_t, uint32_t> order[] = {{GRV_PICTURE_I, 0},   {GRV_PICTURE_P, 120}, {GRV_PICTURE_B, 40},
                                                 {GRV_PICTURE_B, 80},  {GRV_PICTURE_P, 240}, {GRV_PICTURE_B, 160},
                                                 {GRV_PICTURE_B, 200}, {GRV_PICTURE_P, 320}, {GRV_PICTURE_B, 280}};
  for (const auto& o : order) units.push_back(MakeUnit(o.first, o.second));
  FeedAll(units);
  // Until the end the queue holds the last P picture and what follows it.
  EXPECT_LE(sink_.Take().size(), units.size() - 2);
  ASSERT_EQ(driver_.Drain(), GRV_OK);
  const auto got = sink_.Take();
  ASSERT_EQ(got.size(), units.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].record.time, 40 * i);
    const Unit& u = *std::find_if(units.begin(), units.end(), [&](const Unit& x) { return x.record.time == 40 * i; });
    EXPECT_EQ(got[i].stamp.hash, fake_avc::Hash(u.data.data(), u.data.size()));
    EXPECT_EQ(got[i].record.last, i + 1 == got.size() ? 1u : 0u);
  }
}

// Where the stream says how deep it reorders, a picture goes out as soon as
// that many later ones are queued behind it, moved without a copy; at the
// end of the stream every picture has gone out in time order.
TEST_F(Driver, ReleasedAsSoonAsTheReorderDepthAllows) {
  using Order = std::vector<std::pair<uint32_t, uint32_t>>;
  const uint32_t I = GRV_PICTURE_I, P = GRV_PICTURE_P, B = GRV_PICTURE_B;
  struct Case {
    int depth;
    Order order;  // type and time in decode order
  } cases[] = {
      {0, {{I, 0}, {P, 40}, {P, 80}, {P, 120}, {P, 160}}},
      {1, {{I, 0}, {P, 120}, {B, 40}, {B, 80}, {P, 240}, {B, 160}, {B, 200}, {P, 320}, {B, 280}}},
      {2, {{I, 0}, {P, 160}, {B, 80}, {B, 40}, {B, 120}, {P, 320}, {B, 240}, {B, 200}, {B, 280}, {I, 360}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.depth));
    fake_.Change([&c](fake_avc::Script& s) { s.reorderDepth = c.depth; });
    {
      std::lock_guard<std::mutex> g(sink_.mutex);
      sink_.pictures.clear();
    }
    Start();
    driver_.UseReorderQueue();
    std::vector<Unit> units;
    for (const auto& o : c.order) units.push_back(MakeUnit(o.first, o.second));
    const size_t before = static_cast<size_t>(fake_.Snapshot().finished);
    for (size_t k = 0; k < units.size(); ++k) {
      ASSERT_EQ(Feed(units[k]), GRV_OK);
      // Units 0 to k - 1 came back before this call, which delivered all of
      // them but the depth (and but one: the final picture waits to be
      // marked last).
      EXPECT_GE(sink_.Take().size() + std::max(c.depth, 1), k) << "unit " << k;
      ASSERT_TRUE(studio_test::WaitUntil([&] { return static_cast<size_t>(fake_.Snapshot().finished) > before + k; }));
    }
    ASSERT_EQ(driver_.Drain(), GRV_OK);
    std::sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) { return a.record.time < b.record.time; });
    const auto got = sink_.Take();
    ASSERT_EQ(got.size(), units.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].record.time, units[i].record.time);
      EXPECT_EQ(got[i].stamp.hash, fake_avc::Hash(units[i].data.data(), units[i].data.size()));
      EXPECT_EQ(got[i].record.last, i + 1 == got.size() ? 1u : 0u);
    }
  }
}

// A seek into a run of P pictures: once the stream says that nothing still
// to come is shown before the first picture at or after the start, that
// picture goes out as soon as it is decoded instead of waiting for the
// reorder depth's later pictures; the rest keep their order and the final
// picture is still the one marked last.
TEST_F(Driver, SeekPictureLeavesWhenNothingLaterGoesBeforeIt) {
  fake_.Change([](fake_avc::Script& s) { s.reorderDepth = 2; });
  Start(120);
  driver_.UseReorderQueue();
  std::vector<Unit> units;
  for (uint32_t k = 0; k < 7; ++k) units.push_back(MakeUnit(k ? GRV_PICTURE_P : GRV_PICTURE_I, 40 * k));
  const int before = fake_.Snapshot().finished;
  for (size_t k = 0; k < units.size(); ++k) {
    // Without B pictures each unit is shown at its decode time.
    driver_.SetShownFrom(units[k].record.time);
    ASSERT_EQ(Feed(units[k]), GRV_OK);
    if (k == 4) {
      const auto got = sink_.Take();
      ASSERT_EQ(got.size(), 1u) << "the picture at the start left with the next unit";
      EXPECT_EQ(got[0].record.time, 120u);
    }
    ASSERT_TRUE(studio_test::WaitUntil([&] { return fake_.Snapshot().finished > before + static_cast<int>(k); }));
  }
  ASSERT_EQ(driver_.Drain(), GRV_OK);
  const auto got = sink_.Take();
  ASSERT_EQ(got.size(), 4u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].record.time, 120 + 40 * i);
    EXPECT_EQ(got[i].record.last, i + 1 == got.size() ? 1u : 0u);
  }
}

// Units that came back while the caller was away wait in the ring for the
// reorder queue; the next unit's wait for room delivers them, and with
// nothing left in flight it goes in at once.
TEST_F(Driver, RoomFromUnitsBackButNotYetDelivered) {
  fake_.Change([](fake_avc::Script& s) {
    s.delayMs = 20;
    s.queueLimit = 64;
  });
  Start();
  driver_.UseReorderQueue();
  std::vector<Unit> units;
  for (uint32_t k = 0; k < 20; ++k) units.push_back(MakeUnit(k ? GRV_PICTURE_P : GRV_PICTURE_I, 40 * k));
  const int before = fake_.Snapshot().finished;
  ASSERT_EQ(Feed(units[0]), GRV_OK);
  const std::vector<int> opened = fake_.Snapshot().openThreads;
  ASSERT_FALSE(opened.empty());
  const size_t threads = static_cast<size_t>(opened.back());
  ASSERT_LT(threads + 1, units.size());
  // As many units as may be in flight, all back before the next one comes.
  for (size_t k = 1; k <= threads; ++k) ASSERT_EQ(Feed(units[k]), GRV_OK);
  ASSERT_TRUE(studio_test::WaitUntil([&] { return fake_.Snapshot().finished >= before + static_cast<int>(threads) + 1; }));
  std::future<int> fed = std::async(std::launch::async, [&] { return Feed(units[threads + 1]); });
  ASSERT_EQ(fed.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the next unit waits for room";
  EXPECT_EQ(fed.get(), GRV_OK);
  ASSERT_EQ(driver_.Drain(), GRV_OK);
  EXPECT_EQ(sink_.Take().size(), threads + 2);
}

// B pictures in front of the first P picture are never delivered; pictures
// before the start time are decoded but not delivered, one at it is.
TEST_F(Driver, LeadingBPicturesAndStartTime) {
  Start(80);
  driver_.UseReorderQueue();
  std::vector<Unit> units;
  const std::pair<uint32_t, uint32_t> order[] = {{GRV_PICTURE_I, 40},  {GRV_PICTURE_B, 0},   {GRV_PICTURE_P, 160},
                                                 {GRV_PICTURE_B, 80},  {GRV_PICTURE_B, 120}, {GRV_PICTURE_P, 280},
                                                 {GRV_PICTURE_B, 200}, {GRV_PICTURE_B, 240}};
  for (const auto& o : order) units.push_back(MakeUnit(o.first, o.second));
  FeedAll(units);
  ASSERT_EQ(driver_.Drain(), GRV_OK);
  std::vector<uint32_t> times;
  for (const auto& d : sink_.Take()) times.push_back(d.record.time);
  EXPECT_EQ(times, (std::vector<uint32_t>{80, 120, 160, 200, 240, 280}));
  EXPECT_EQ(fake_.Snapshot().units, 8);
}

// In presentation order the first picture past the end is the last one
// delivered, marked last.
TEST_F(Driver, EndTimeInPresentationOrder) {
  Start(0, 100);
  driver_.UseReorderQueue();
  std::vector<Unit> units;
  const std::pair<uint32_t, uint32_t> order[] = {{GRV_PICTURE_I, 0},  {GRV_PICTURE_P, 120}, {GRV_PICTURE_B, 40},
                                                 {GRV_PICTURE_B, 80}, {GRV_PICTURE_P, 240}, {GRV_PICTURE_B, 160}};
  for (const auto& o : order) units.push_back(MakeUnit(o.first, o.second));
  FeedAll(units);
  ASSERT_EQ(driver_.Drain(), GRV_OK);
  std::vector<uint32_t> times, last;
  for (const auto& d : sink_.Take()) {
    times.push_back(d.record.time);
    last.push_back(d.record.last);
  }
  EXPECT_EQ(times, (std::vector<uint32_t>{0, 40, 80, 120}));
  EXPECT_EQ(last, (std::vector<uint32_t>{0, 0, 0, 1}));
}

TEST_F(Driver, RefusedFrames) {
  Start();
  Unit narrow = MakeUnit(GRV_PICTURE_I, 0, 95, 240), type = MakeUnit(0x1009, 0), low = MakeUnit(GRV_PICTURE_I, 0, 320, 63);
  EXPECT_EQ(Feed(narrow), GRV_ERR_ARGUMENT);
  EXPECT_EQ(Feed(type), GRV_ERR_ARGUMENT);
  EXPECT_EQ(Feed(low), GRV_ERR_ARGUMENT);
  EXPECT_EQ(fake_.Snapshot().units, 0);
}

// A picture goes out at the height it is shown with: the legacy heights 608
// and 128 open the decoder 8 lines lower, and a picture the decoder reports
// cropped goes out at its cropped height.
struct HeightCase {
  uint16_t width, height;
  int cropped;        // the decoder's reported crop, 0 for none
  int opened;         // the height the decoder is opened with
  uint16_t shown;     // the height the picture goes out with
};

class DriverHeights : public Driver, public ::testing::WithParamInterface<HeightCase> {};

TEST_P(DriverHeights, PictureGoesOutAtItsShownHeight) {
  const HeightCase c = GetParam();
  if (c.cropped) fake_.Change([&c](fake_avc::Script& s) { s.croppedHeight = c.cropped; });
  Start();
  Unit u = MakeUnit(GRV_PICTURE_I, 0, c.width, c.height);
  ASSERT_EQ(Feed(u), GRV_OK);
  ASSERT_EQ(driver_.Drain(), GRV_OK);
  const auto got = sink_.Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].record.height, c.shown);
  EXPECT_EQ(got[0].length, c.width * c.shown * 3 / 2);
  EXPECT_EQ(fake_.Snapshot().openHeights, (std::vector<int>{c.opened}));
}

INSTANTIATE_TEST_SUITE_P(Heights, DriverHeights,
                         ::testing::Values(HeightCase{800, 608, 0, 600, 600}, HeightCase{160, 128, 0, 120, 120},
                                           HeightCase{1920, 1088, 1080, 1088, 1080}));

// A new picture size closes the decoder after its pictures are out and opens
// it anew, with the thread count of the new size, before the new unit goes in.
// With many sessions decoding at once each has a single thread, but a large
// picture still gets the threads it needs.
TEST_F(Driver, SizeChangeReopens) {
  const CAvcDecodeDriver::Running others[64];
  Start();
  std::vector<Unit> units;
  for (uint32_t i = 0; i < 4; ++i) units.push_back(MakeUnit(i ? GRV_PICTURE_P : GRV_PICTURE_I, 40 * i, 320, 240));
  for (uint32_t i = 4; i < 8; ++i) units.push_back(MakeUnit(i > 4 ? GRV_PICTURE_P : GRV_PICTURE_I, 40 * i, 2560, 1920));
  FeedAll(units);
  ASSERT_EQ(driver_.Drain(), GRV_OK);
  const auto got = sink_.Take();
  ASSERT_EQ(got.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(got[i].record.width, i < 4 ? 320 : 2560);
    EXPECT_EQ(got[i].length, i < 4 ? 320 * 240 * 3 / 2 : 2560 * 1920 * 3 / 2);
    EXPECT_EQ(got[i].stamp.serial, i);
  }
  const auto s = fake_.Snapshot();
  EXPECT_EQ(s.openThreads, (std::vector<int>{1, std::min(4, CAvcDecodeDriver::UsableCores())}));
  EXPECT_EQ(s.openWidths, (std::vector<int>{320, 2560}));
}

// The thread count follows the sessions decoding at once: when one starts or
// ends, the open decoder takes its new share at the next IDR picture, never
// at an I picture that later pictures may decode past. No picture is lost.
TEST_F(Driver, ThreadsFollowTheSessionsAtIdrPictures) {
  const CAvcDecodeDriver::Running own;
  const int cores = CAvcDecodeDriver::UsableCores(), base = CAvcDecodeDriver::RunningSessions();
  const auto share = [&](int sessions) { return CAvcDecodeDriver::ThreadCount(320, 240, 25.0f, cores, sessions); };
  Start();
  // An access unit: parameter set, then a slice of the given NAL type.
  uint32_t time = 0;
  const auto unit = [&time](uint32_t type, uint8_t slice) {
    Unit u = MakeUnit(type, time);
    u.data = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, slice, static_cast<uint8_t>(time), static_cast<uint8_t>(time >> 8)};
    time += 40;
    return u;
  };
  std::vector<Unit> units;
  const auto feed = [&](uint32_t type, uint8_t slice) {
    units.push_back(unit(type, slice));
    ASSERT_EQ(Feed(units.back()), GRV_OK);
  };
  feed(GRV_PICTURE_I, 0x65);
  feed(GRV_PICTURE_P, 0x41);
  std::vector<int> expected{share(base)};
  {
    const CAvcDecodeDriver::Running dissolve;
    feed(GRV_PICTURE_I, 0x61);  // an I picture that is no IDR picture
    feed(GRV_PICTURE_P, 0x41);
    feed(GRV_PICTURE_I, 0x65);
    feed(GRV_PICTURE_P, 0x41);
    if (share(base + 1) != expected.back()) expected.push_back(share(base + 1));
  }
  feed(GRV_PICTURE_I, 0x65);
  feed(GRV_PICTURE_P, 0x41);
  if (share(base) != expected.back()) expected.push_back(share(base));
  ASSERT_EQ(driver_.Drain(), GRV_OK);
  EXPECT_EQ(fake_.Snapshot().openThreads, expected) << cores << " cores";
  const auto got = sink_.Take();
  ASSERT_EQ(got.size(), units.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].record.time, units[i].record.time);
}

// A unit without a picture is not delivered; a decoder failure drops the units
// in flight, and the driver reports it from then on.
TEST_F(Driver, NoPictureAndFailure) {
  fake_.Change([](fake_avc::Script& s) {
    s.noPictureAt = 1;
    s.failAt = 5;
    s.delayMs = 2;
  });
  Start();
  std::vector<Unit> units;
  for (uint32_t i = 0; i < 12; ++i) units.push_back(MakeUnit(i ? GRV_PICTURE_P : GRV_PICTURE_I, 40 * i));
  int result = GRV_OK;
  size_t fed = 0;
  while (fed < units.size() && (result = Feed(units[fed])) == GRV_OK) ++fed;
  EXPECT_EQ(result, GRV_ERR_DECODER);
  EXPECT_LT(fed, units.size());
  EXPECT_EQ(driver_.Drain(), GRV_ERR_DECODER);
  std::vector<uint32_t> serials;
  for (const auto& d : sink_.Take()) serials.push_back(d.stamp.serial);
  EXPECT_EQ(serials, (std::vector<uint32_t>{0, 2, 3, 4}));
}

// A unit the decoder refuses (every place taken) waits for the decoder to say
// a place was freed, or for the session to stop, and only then tries again:
// each try follows a notification.
TEST_F(Driver, RefusedUnitWaitsForAFreedPlaceOrTheStop) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "the session stops" : "a place frees");
    fake_.Change([](fake_avc::Script& s) {
      s.queueLimit = 1;
      s.hold = true;
    });
    Start();
    std::vector<Unit> units = {MakeUnit(GRV_PICTURE_I, 0), MakeUnit(GRV_PICTURE_P, 40)};
    const int queued = fake_.Snapshot().units;
    ASSERT_EQ(Feed(units[0]), GRV_OK);
    const int before = fake_.Snapshot().refused;
    std::future<int> fed = std::async(std::launch::async, [&] { return Feed(units[1]); });
    {
      std::unique_lock<std::mutex> g(fake_avc::Lock());
      ASSERT_TRUE(fake_avc::Changed().wait_for(g, std::chrono::seconds(20),
                                               [&] { return fake_avc::Current().refused > before; }));
    }
    if (stop) {
      driver_.Interrupt();
    } else {
      fake_.Change([](fake_avc::Script& s) { s.hold = false; });
    }
    ASSERT_EQ(fed.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the refused unit still waits";
    EXPECT_EQ(fed.get(), GRV_OK);
    const fake_avc::Script after = fake_.Snapshot();
    // Woken by the stop, the unit is dropped untried; woken by the first
    // unit's callback, it may be refused once more before that unit's place
    // is free.
    if (stop) {
      EXPECT_EQ(after.refused - before, 1);
    } else {
      EXPECT_LE(after.refused - before, 2);
    }
    EXPECT_EQ(after.units - queued, stop ? 1 : 2);
    fake_.Change([](fake_avc::Script& s) { s.hold = false; });
    driver_.Flush();
  }
}

// After Abandon nothing more reaches the callback: the units are held in the
// decoder until it has been called, and all of them are decoded afterwards.
TEST_F(Driver, AbandonStopsDelivery) {
  fake_.Change([](fake_avc::Script& s) { s.hold = true; });
  Start();
  std::vector<Unit> units;
  for (uint32_t i = 0; i < 3; ++i) units.push_back(MakeUnit(i ? GRV_PICTURE_P : GRV_PICTURE_I, 40 * i));
  FeedAll(units);
  driver_.Abandon();
  fake_.Change([](fake_avc::Script& s) { s.hold = false; });
  driver_.Flush();  // waits for the units in flight
  EXPECT_EQ(fake_.Snapshot().finished, static_cast<int>(units.size()));
  EXPECT_TRUE(sink_.Take().empty());
}

}  // namespace
