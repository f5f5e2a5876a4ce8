// The frame queue between the workers, the reorder buffer and the audio hold
// list.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "session/frame_queue.h"

namespace {

TsqFrameHeader Header(uint32_t ts) {
  TsqFrameHeader h{};
  h.streamType = TSQ_STREAM_RAW_VIDEO;
  h.timeStamp = ts;
  return h;
}

TEST(FrameQueue, HoldsSixFramesInOrder) {
  CFrameQueue q;
  ASSERT_EQ(q.Init(6, 608256, 28), TSQ_IE_OK);
  EXPECT_EQ(q.RingSize(), 7u);
  uint8_t frame[64];
  for (uint32_t i = 0; i < 6; ++i) {
    std::memset(frame, static_cast<int>(i), sizeof frame);
    ASSERT_EQ(q.Put(Header(i * 40), frame, sizeof frame), TSQ_IE_OK) << i;
  }
  EXPECT_EQ(q.GetFree(), nullptr);
  EXPECT_EQ(q.Put(Header(240), frame, sizeof frame), TSQ_IE_FULL);

  TsqQueueSlot* s = q.PeekFilled();
  ASSERT_NE(s, nullptr);
  q.Release();
  EXPECT_NE(q.GetFree(), nullptr);
  ASSERT_EQ(q.Put(Header(240), frame, 10), TSQ_IE_OK);

  for (uint32_t i = 1; i <= 6; ++i) {
    s = q.PeekFilled();
    ASSERT_NE(s, nullptr);
    TsqFrameHeader h;
    ASSERT_EQ(s->headerLength, 28u);
    std::memcpy(&h, s->header, sizeof h);
    EXPECT_EQ(h.timeStamp, i * 40);
    EXPECT_EQ(s->dataLength, i == 6 ? 10u : 64u);
    EXPECT_EQ(s->data[0], i == 6 ? 5 : i);
    q.Release();
  }
  EXPECT_EQ(q.PeekFilled(), nullptr);
}

TEST(FrameQueue, RingSizeAndArguments) {
  CFrameQueue q;
  EXPECT_EQ(q.Init(6, 0, 28), TSQ_IE_BAD_ARG);
  ASSERT_EQ(q.Init(0, 16, 28), TSQ_IE_OK);
  EXPECT_EQ(q.RingSize(), 10u);
  ASSERT_EQ(q.Init(120, 16, 28), TSQ_IE_OK);
  EXPECT_EQ(q.RingSize(), 10u);
  ASSERT_EQ(q.Init(119, 16, 28), TSQ_IE_OK);
  EXPECT_EQ(q.RingSize(), 120u);
}

TEST(FrameQueue, SlotGrowsForALargerPicture) {
  CFrameQueue q;
  ASSERT_EQ(q.Init(6, 608256, 28), TSQ_IE_OK);
  std::vector<uint8_t> hd(1920 * 1080 * 3 / 2, 0x5A);
  ASSERT_EQ(q.Put(Header(0), hd.data(), static_cast<uint32_t>(hd.size())), TSQ_IE_OK);
  TsqQueueSlot* s = q.PeekFilled();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->dataLength, hd.size());
  EXPECT_GE(s->dataCapacity, hd.size());
  EXPECT_EQ(std::memcmp(s->data, hd.data(), hd.size()), 0);
  q.Release();

  TsqQueueSlot* free = q.GetFree();
  ASSERT_NE(free, nullptr);
  EXPECT_EQ(q.Grow(free, CFrameQueue::kMaxBuffer + 1), TSQ_IE_NO_MEMORY);
  EXPECT_EQ(q.Grow(free, 0), TSQ_IE_BAD_ARG);
  EXPECT_EQ(q.Grow(nullptr, 16), TSQ_IE_BAD_ARG);
}

// A decoded picture's description: time stamp and frame type where the
// decoder host writes them.
struct Picture {
  uint32_t ts;
  uint32_t type;
};

std::vector<uint8_t> Description(const Picture& p) {
  std::vector<uint8_t> d(3028, 0);
  std::memcpy(&d[8], &p.ts, 4);
  std::memcpy(&d[20], &p.type, 4);
  return d;
}

// Feeds pictures and drains after each one as the push worker does; returns
// the time stamps in the order they came out, then those of GetAtEnd.
std::vector<uint32_t> Reorder(CReorderBuffer* rb, const std::vector<Picture>& in, bool end,
                              std::vector<int>* refused = nullptr) {
  std::vector<uint32_t> out;
  std::vector<uint8_t> desc(3028);
  for (size_t i = 0; i < in.size(); ++i) {
    uint8_t pixels[32];
    std::memset(pixels, static_cast<int>(in[i].ts), sizeof pixels);
    if (!rb->Put(Description(in[i]).data(), pixels, sizeof pixels)) {
      if (refused) refused->push_back(static_cast<int>(i));
      continue;
    }
    const uint8_t* data;
    uint32_t len;
    while (rb->Get(desc.data(), &data, &len)) {
      uint32_t ts;
      std::memcpy(&ts, &desc[8], 4);
      EXPECT_EQ(len, 32u);
      EXPECT_EQ(data[0], static_cast<uint8_t>(ts));
      out.push_back(ts);
    }
  }
  const uint8_t* data;
  uint32_t len;
  while (end && rb->GetAtEnd(desc.data(), &data, &len)) {
    uint32_t ts;
    std::memcpy(&ts, &desc[8], 4);
    out.push_back(ts);
  }
  return out;
}

// Intra-only streams (every picture a key picture) must not stall.
std::vector<Picture> KeyPicturesOnly(uint32_t n) {
  std::vector<Picture> in;
  for (uint32_t i = 0; i < n; ++i) in.push_back({i * 40, TSQ_FRAME_I});
  return in;
}
std::vector<uint32_t> EveryFortyMs(uint32_t n) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < n; ++i) out.push_back(i * 40);
  return out;
}

// Pictures fed to one reorder buffer in turns; the last turn ends the stream.
struct ReorderTurn {
  std::vector<Picture> in;
  std::vector<uint32_t> out;  // time stamps handed out during the turn
};
struct ReorderCase {
  const char* name;
  std::vector<ReorderTurn> turns;
  std::vector<int> refused;  // indexes of pictures of the turns that Put refuses
};

TEST(ReorderBuffer, PicturesComeOutInPresentationOrder) {
  const ReorderCase cases[] = {
      // The end of the stream hands out what is left, the last anchor included.
      {"B pictures between anchors",
       {{{{0, TSQ_FRAME_I}, {120, TSQ_FRAME_P}, {40, TSQ_FRAME_B}, {80, TSQ_FRAME_B}, {240, TSQ_FRAME_P}},
         {0, 40, 80, 120}},
        {{{160, TSQ_FRAME_B}, {200, TSQ_FRAME_B}}, {160, 200, 240}}},
       {}},
      {"stream starts at its first anchor",
       {{{{40, TSQ_FRAME_B}, {80, TSQ_FRAME_B}, {120, TSQ_FRAME_I}, {160, TSQ_FRAME_P}, {200, TSQ_FRAME_P}},
         {120, 160, 200}}},
       {0, 1}},
      {"key pictures only still flow", {{KeyPicturesOnly(40), EveryFortyMs(40)}}, {}},
  };
  for (const ReorderCase& c : cases) {
    SCOPED_TRACE(c.name);
    CReorderBuffer rb;
    std::vector<int> refused;
    for (size_t t = 0; t < c.turns.size(); ++t) {
      EXPECT_EQ(Reorder(&rb, c.turns[t].in, t + 1 == c.turns.size(), &refused), c.turns[t].out) << "turn " << t;
    }
    EXPECT_EQ(refused, c.refused);
  }
}

TEST(ReorderBuffer, LargerPictureReplacesNodeBuffer) {
  CReorderBuffer rb;
  ASSERT_EQ(rb.Setup(2, 16), 1);
  EXPECT_EQ(rb.Setup(13, 16), 0);
  std::vector<uint8_t> big(100000, 7);
  ASSERT_EQ(rb.Put(Description({0, TSQ_FRAME_I}).data(), big.data(), 100000), 1);
  std::vector<uint8_t> desc(3028);
  const uint8_t* data;
  uint32_t len;
  ASSERT_EQ(rb.GetAtEnd(desc.data(), &data, &len), 1);
  EXPECT_EQ(len, 100000u);
  EXPECT_EQ(data[99999], 7);
}

TsqMuxFrame AudioFrame(uint32_t ts) {
  TsqMuxFrame f{};
  f.frameType = TSQ_FRAME_AUDIO;
  f.timeStamp = ts;
  return f;
}

TEST(AudioHoldList, FramesBeforeAVideoFrameAreReleased) {
  CAudioHoldList list;
  for (uint32_t ts : {0u, 23u, 46u}) {
    uint8_t data[4] = {static_cast<uint8_t>(ts)};
    ASSERT_EQ(list.Append(AudioFrame(ts), -1, data, sizeof data), 1);
  }
  std::vector<uint32_t> released;
  TsqMuxFrame f;
  const uint8_t* data;
  uint32_t len;
  while (list.PeekBefore(40, &f, &data, &len)) {
    EXPECT_EQ(data[0], f.timeStamp);
    released.push_back(f.timeStamp);
    list.RemoveFirst();
  }
  EXPECT_EQ(released, (std::vector<uint32_t>{0, 23}));
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.RemoveFirst(), 1);
  EXPECT_EQ(list.RemoveFirst(), 0);
}

TEST(AudioHoldList, InsertPositions) {
  CAudioHoldList list;
  uint8_t d[1] = {0};
  ASSERT_EQ(list.Append(AudioFrame(10), 5, d, 1), 1);   // empty: taken whatever the position
  ASSERT_EQ(list.Append(AudioFrame(30), -1, d, 1), 1);  // 10 30
  ASSERT_EQ(list.Append(AudioFrame(0), 0, d, 1), 1);    // 0 10 30
  ASSERT_EQ(list.Append(AudioFrame(20), 3, d, 1), 1);   // 0 10 20 30
  EXPECT_EQ(list.Append(AudioFrame(99), 9, d, 1), 0);   // no ninth frame
  std::vector<uint32_t> order;
  TsqMuxFrame f;
  while (list.PeekBefore(UINT32_MAX, &f, nullptr, nullptr)) {
    order.push_back(f.timeStamp);
    list.RemoveFirst();
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{0, 10, 20, 30}));
}

}  // namespace
