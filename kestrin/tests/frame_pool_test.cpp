// Frame pools: capacity, commit rules, the last-frame slot, and a producer
// and a consumer thread passing frames through one pool.
#include "frame_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Fills the head slot with a frame whose bytes and header carry n.
bool Put(CFramePool& pool, uint32_t n, uint32_t length = 64) {
  FrameSlot* slot = pool.GetWritableSlot();
  if (!slot) return false;
  std::memset(slot->data, static_cast<int>(n & 0xFF), length);
  slot->dataLength = length;
  *slot->header = KstFrameHeader{};
  slot->header->valid = 1;
  slot->header->timelineTime = n;
  slot->headerLength = sizeof(KstFrameHeader);
  return pool.CommitSlot() == 1;
}

TEST(FramePool, CapacityFollowsTheSlotCount) {
  struct Case {
    uint32_t count;
    int frames;
  } cases[] = {{15, 15}, {33, 33}, {1, 1}, {400, 400}, {0, 9}, {401, 9}};
  for (const Case& c : cases) {
    CFramePool pool(c.count, 256);
    EXPECT_EQ(pool.GetFilledCount(), -1);
    EXPECT_EQ(pool.GetWritableSlot(), nullptr);
    ASSERT_EQ(pool.Allocate(), 0);
    for (int i = 0; i < c.frames; ++i) ASSERT_TRUE(Put(pool, i)) << c.count << " frame " << i;
    EXPECT_EQ(pool.GetWritableSlot(), nullptr) << c.count;
    EXPECT_EQ(pool.GetFilledCount(), c.frames);
    ASSERT_NE(pool.GetReadableSlot(), nullptr);
    EXPECT_EQ(pool.ReleaseSlot(), 1);
    EXPECT_TRUE(Put(pool, 99)) << c.count;
  }
  CFramePool empty(15, 0);
  EXPECT_EQ(empty.Allocate(), -1);
  EXPECT_EQ(empty.GetFilledCount(), -1);
}

TEST(FramePool, EmptyFramesAreNotCommitted) {
  CFramePool pool(15, 256);
  ASSERT_EQ(pool.Allocate(), 0);
  FrameSlot* slot = pool.GetWritableSlot();
  ASSERT_NE(slot, nullptr);
  slot->dataLength = 0;
  EXPECT_EQ(pool.CommitSlot(), 0);
  EXPECT_EQ(pool.GetFilledCount(), 0);
  EXPECT_EQ(pool.GetWritableSlot(), slot);
  EXPECT_EQ(pool.GetReadableSlot(), nullptr);
  EXPECT_EQ(pool.ReleaseSlot(), 0);
}

// The frame released last is kept: it stays in its slot until the next
// release, moves into the last-frame slot on request, and outlives a reset.
TEST(FramePool, LastReleasedFrameStaysAvailable) {
  CFramePool pool(15, 256);
  ASSERT_EQ(pool.Allocate(), 0);
  EXPECT_EQ(pool.GetLastSlot(), nullptr);
  ASSERT_TRUE(Put(pool, 7, 100));
  ASSERT_TRUE(Put(pool, 8, 100));
  FrameSlot* a = pool.GetReadableSlot();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(pool.ReleaseSlot(), 1);
  EXPECT_EQ(a->data[0], 7);  // intact after its release
  FrameSlot* last = pool.GetLastSlot();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->dataLength, 100u);
  EXPECT_EQ(last->data[99], 7);
  EXPECT_EQ(last->header->timelineTime, 7u);
  EXPECT_EQ(pool.GetLastSlot(), last);

  ASSERT_NE(pool.GetReadableSlot(), nullptr);
  ASSERT_EQ(pool.ReleaseSlot(), 1);  // frame 8
  ASSERT_TRUE(Put(pool, 9, 100));
  EXPECT_EQ(pool.Reset(), 1);
  EXPECT_EQ(pool.GetFilledCount(), 0);
  EXPECT_EQ(pool.GetReadableSlot(), nullptr);
  last = pool.GetLastSlot();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->header->timelineTime, 8u);
  EXPECT_EQ(pool.ClearLastSlot(), 1);
  EXPECT_EQ(pool.GetLastSlot(), nullptr);
}

// A trim gives back the memory of every slot without a frame and keeps the
// frames still to be read, the released frame that becomes the last one and
// the last-frame slot; a trimmed slot takes a frame again.
TEST(FramePool, TrimKeepsTheFramesAndGivesBackTheRest) {
  constexpr uint32_t kSlot = 1 << 20;
  CFramePool pool(4, kSlot);  // 5 ring slots and the last-frame slot
  ASSERT_EQ(pool.Allocate(), 0);
  // Fresh zero pages until written: only the page each buffer's own record
  // of its block lies in.
  constexpr long kEdges = 6 * 2 * 4096;
  EXPECT_LE(pool.ResidentBytes(), kEdges);
  // Frames 1..5 through the ring (5 taken into the last-frame slot's place,
  // whose buffer goes into the ring), then 6 released and 7 waiting.
  for (uint32_t n = 1; n <= 5; ++n) {
    ASSERT_TRUE(Put(pool, n, kSlot));
    ASSERT_NE(pool.GetReadableSlot(), nullptr);
    ASSERT_EQ(pool.ReleaseSlot(), 1);
  }
  ASSERT_NE(pool.GetLastSlot(), nullptr);  // frame 5, copied into the last-frame slot's place
  ASSERT_TRUE(Put(pool, 6, kSlot));
  ASSERT_TRUE(Put(pool, 7, kSlot));
  ASSERT_NE(pool.GetReadableSlot(), nullptr);
  ASSERT_EQ(pool.ReleaseSlot(), 1);  // frame 6: the last frame once asked for
  const long written = pool.ResidentBytes();
  ASSERT_GE(written, 5L * kSlot);

  ASSERT_EQ(pool.Trim(), 1);
  const long kept = pool.ResidentBytes();
  EXPECT_LE(kept, 3L * kSlot + kEdges) << "frames 6 and 7 and the last-frame slot stay, the rest goes";
  EXPECT_GE(kept, 2L * kSlot);
  FrameSlot* waiting = pool.GetReadableSlot();
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(waiting->header->timelineTime, 7u);
  EXPECT_EQ(waiting->data[0], 7);
  EXPECT_EQ(waiting->data[kSlot - 1], 7);
  FrameSlot* last = pool.GetLastSlot();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->header->timelineTime, 6u);
  EXPECT_EQ(last->data[kSlot / 2], 6);

  // A reset and a trim keep only the last frame; the slots fill again.
  ASSERT_EQ(pool.Reset(), 1);
  ASSERT_EQ(pool.Trim(), 1);
  EXPECT_LE(pool.ResidentBytes(), 1L * kSlot + kEdges);
  for (uint32_t n = 8; n <= 11; ++n) ASSERT_TRUE(Put(pool, n, kSlot));
  for (uint32_t n = 8; n <= 11; ++n) {
    FrameSlot* slot = pool.GetReadableSlot();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->data[kSlot - 1], static_cast<uint8_t>(n));
    ASSERT_EQ(pool.ReleaseSlot(), 1);
  }
  // Emptied, its last frame cleared and trimmed, the pool costs no memory.
  ASSERT_EQ(pool.Reset(), 1);
  ASSERT_EQ(pool.ClearLastSlot(), 1);
  EXPECT_EQ(pool.GetLastSlot(), nullptr);
  ASSERT_EQ(pool.Trim(), 1);
  EXPECT_LE(pool.ResidentBytes(), kEdges);
}

// One producer and one consumer thread: every frame arrives once, in order,
// with its bytes and header intact; the consumer reads each frame after the
// pool lock is left, as the stages do.
TEST(FramePool, ProducerAndConsumerThreads) {
  constexpr uint32_t kFrames = 20000, kSize = 4096;
  CFramePool pool(15, kSize);
  ASSERT_EQ(pool.Allocate(), 0);
  std::atomic<int> faults{0};
  // Each side waits for the other by retrying, for a minute at the most.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::atomic<bool> stuck{false};
  auto retry = [&] {
    if (std::chrono::steady_clock::now() > deadline) stuck = true;
    std::this_thread::yield();
    return !stuck;
  };
  std::thread producer([&] {
    for (uint32_t n = 0; n < kFrames;) {
      FrameSlot* slot = pool.GetWritableSlot();
      if (!slot) {
        if (!retry()) break;
        continue;
      }
      const uint32_t length = 1 + n % kSize;
      std::memset(slot->data, static_cast<int>(n & 0xFF), length);
      slot->dataLength = length;
      slot->header->timelineTime = n;
      if (pool.CommitSlot() != 1) ++faults;
      ++n;
    }
  });
  for (uint32_t expected = 0; expected < kFrames;) {
    FrameSlot* slot = pool.GetReadableSlot();
    if (!slot) {
      if (!retry()) break;
      continue;
    }
    const uint32_t length = 1 + expected % kSize;
    if (slot->header->timelineTime != expected || slot->dataLength != length ||
        slot->data[0] != (expected & 0xFF) || slot->data[length - 1] != (expected & 0xFF)) {
      ++faults;
    }
    ASSERT_EQ(pool.ReleaseSlot(), 1);
    ++expected;
  }
  producer.join();
  EXPECT_FALSE(stuck.load()) << "a side waited a minute for the other";
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(pool.GetFilledCount(), 0);
}

}  // namespace
