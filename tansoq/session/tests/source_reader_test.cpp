// The source reader and the splitter host: buffer sizes, pushed blocks with
// and without a length in front, the end mark and its terminator, files read
// by the refill thread, the progress, and the host's refusal of every format.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "session/source_reader.h"
#include "session/tsq_records.h"
#include "studio_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kProgramStreamEnd = {0x00, 0x00, 0x01, 0xC0, 0x00, 0x0A, 0x8C, 0x80,
                                 0x07, 0x21, 0x00, 0x01, 0x00, 0x01, 0xFF, 0xF8};

Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

// Everything the reader hands out now, consumed.
Bytes Drain(CSourceReader& r) {
  Bytes all;
  for (;;) {
    const uint8_t* data;
    uint32_t len;
    r.Peek(&data, &len);
    if (len == 0) return all;
    all.insert(all.end(), data, data + len);
    EXPECT_EQ(r.Consume(len), TSQ_IE_OK);
  }
}

TEST(SourceReader, BufferSizeFollowsTheRequestWithinItsRange) {
  struct Case {
    uint32_t request, size;
  };
  const Case cases[] = {{512, 1048576}, {6u << 20, 1048576}, {1024, 1024}, {0x200000, 0x200000}, {0x500000, 0x500000}};
  for (const Case& c : cases) {
    CSourceReader r;
    const TsqBufferRequest q{c.request, 0, 1};
    ASSERT_EQ(r.SetBuffer(&q), TSQ_IE_OK);
    EXPECT_EQ(r.BufferSize(), c.size) << c.request;
  }
  CSourceReader r;
  EXPECT_EQ(r.SetBuffer(nullptr), TSQ_IE_BAD_ARG);
  const uint8_t byte = 1;
  EXPECT_EQ(r.PushData(&byte, 1), TSQ_IE_NOT_READY);
}

TEST(SourceReader, PushedBlocksAreKeptWholeOrRefused) {
  CSourceReader r;
  const TsqBufferRequest q{0x200000, 0, 3};
  ASSERT_EQ(r.SetBuffer(&q), TSQ_IE_OK);
  const Bytes big = Pattern(3u << 20, 1);
  EXPECT_EQ(r.PushData(big.data(), static_cast<int>(big.size())), TSQ_IE_FULL);
  EXPECT_EQ(r.InputBytes(), 0u);
  const uint8_t byte = 7;
  for (int bad : {0, -2, -1000}) EXPECT_EQ(r.PushData(&byte, bad), TSQ_IE_BAD_ARG) << bad;
  EXPECT_EQ(r.PushData(nullptr, 5), TSQ_IE_BAD_ARG);

  // Three quarters in, half read out: a further half fits only once the
  // unread bytes move to the front, and the bytes come out in order.
  const Bytes a = Pattern(0x180000, 2), b = Pattern(0x100000, 3);
  ASSERT_EQ(r.PushData(a.data(), static_cast<int>(a.size())), TSQ_IE_OK);
  const uint8_t* data;
  uint32_t len;
  r.Peek(&data, &len);
  ASSERT_EQ(len, a.size());
  EXPECT_EQ(r.Consume(len + 1), TSQ_IE_BAD_ARG);
  ASSERT_EQ(r.Consume(0x100000), TSQ_IE_OK);
  ASSERT_EQ(r.PushData(b.data(), static_cast<int>(b.size())), TSQ_IE_OK);
  Bytes expect(a.begin() + 0x100000, a.end());
  expect.insert(expect.end(), b.begin(), b.end());
  EXPECT_EQ(Drain(r), expect);
  EXPECT_EQ(r.PushData(big.data(), 0x200001), TSQ_IE_FULL);
}

TEST(SourceReader, RtpBlocksCarryTheirLengthInFront) {
  CSourceReader r;
  const TsqBufferRequest q{0x200000, 0, 4};
  ASSERT_EQ(r.SetBuffer(&q), TSQ_IE_OK);
  const Bytes p1 = Pattern(1400, 4), p2 = Pattern(60, 5);
  ASSERT_EQ(r.PushData(p1.data(), 1400), TSQ_IE_OK);
  EXPECT_EQ(r.InputBytes(), 1404u);
  ASSERT_EQ(r.PushData(p2.data(), 60), TSQ_IE_OK);
  Bytes expect = {0x78, 0x05, 0, 0};
  expect.insert(expect.end(), p1.begin(), p1.end());
  expect.insert(expect.end(), {60, 0, 0, 0});
  expect.insert(expect.end(), p2.begin(), p2.end());
  EXPECT_EQ(Drain(r), expect);
}

TEST(SourceReader, EndOfPushedInputAndProgress) {
  struct Case {
    uint32_t format;
    Bytes tail;
  };
  const Case cases[] = {{2, kProgramStreamEnd}, {3, {}}, {1, {}}};
  for (const Case& c : cases) {
    CSourceReader r;
    const TsqBufferRequest q{4096, 0, c.format};
    ASSERT_EQ(r.SetBuffer(&q), TSQ_IE_OK);
    const Bytes block = Pattern(100, c.format);
    ASSERT_EQ(r.PushData(block.data(), 100), TSQ_IE_OK);
    EXPECT_EQ(r.GetProgress(), 50u);
    ASSERT_EQ(r.PushData(nullptr, -1), TSQ_IE_OK);
    ASSERT_EQ(r.PushData(nullptr, -1), TSQ_IE_OK);  // the terminator goes in once
    EXPECT_EQ(r.GetProgress(), 100u);
    Bytes expect = block;
    expect.insert(expect.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(Drain(r), expect) << c.format;
    r.SetProgress(0);
    EXPECT_EQ(r.GetProgress(), 50u);
    r.SetProgress(100);
    EXPECT_EQ(r.GetProgress(), 100u);
    // A new run does not start as ended.
    r.Close();
    EXPECT_EQ(r.GetProgress(), 50u);
  }
}

// A file that shrinks while it is read (cut before the reader can have
// reached the cut: it holds at most its 2 MB buffer before anything is taken
// out) gives what it still has and says it was cut; the whole files do not.
TEST(SourceReader, FilesAreReadWholeByTheRefillThread) {
  studio_test::TempDir dir;
  struct Case {
    const char* name;
    size_t size;
    uint32_t format;
    Bytes tail;
    size_t cutTo;  // the size the file is cut to once open; its size for none
  };
  const Case cases[] = {{"five_mb.mpg", 5u << 20, 2, kProgramStreamEnd, 5u << 20},
                        {"small.ts", 188 * 7, 3, {}, 188 * 7},
                        {"empty.ts", 0, 3, {}, 0},
                        {"cut.ts", 8u << 20, 3, {}, 3u << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes content = Pattern(c.size, static_cast<uint32_t>(c.size));
    ASSERT_TRUE(studio_test::WriteBytes(dir.File(c.name), content));
    CSourceReader r;
    ASSERT_EQ(r.OpenFile(dir.File(c.name).c_str(), c.format), TSQ_IE_OK);
    if (c.cutTo != c.size) {
      ASSERT_EQ(truncate(dir.File(c.name).c_str(), static_cast<off_t>(c.cutTo)), 0);
      content.resize(c.cutTo);
    }
    EXPECT_EQ(r.BufferSize(), kSourceBufferBytes);
    Bytes got;
    EXPECT_TRUE(studio_test::WaitUntil([&] {
      const bool done = r.GetProgress() == 100;  // read before draining: nothing comes after it
      const Bytes part = Drain(r);
      got.insert(got.end(), part.begin(), part.end());
      return done && part.empty();
    }, std::chrono::seconds(30)));
    EXPECT_EQ(r.GetProgress(), 100u);
    Bytes expect = content;
    expect.insert(expect.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(got.size(), expect.size());
    EXPECT_TRUE(got == expect);
    EXPECT_EQ(r.Cut(), c.cutTo != c.size);
    r.Close();
    EXPECT_FALSE(r.Cut());
    EXPECT_EQ(r.GetProgress(), 50u);
  }
  CSourceReader r;
  EXPECT_EQ(r.OpenFile(nullptr, 3), TSQ_IE_BAD_ARG);
  EXPECT_EQ(r.OpenFile(dir.File("missing.ts").c_str(), 3), TSQ_IE_OPEN_FILE);
}

TEST(SplitterHost, FormatsWithoutASplitterAreRefused) {
  CSplitterHost host;
  EXPECT_EQ(host.CreateSplitter(nullptr), TSQ_IE_BAD_ARG);
  TsqSplitFrame frame;
  uint8_t* data = nullptr;
  int len = 0;
  EXPECT_EQ(host.GetFrame(&frame, &data, &len), TSQ_IE_BAD_ARG);
  const uint8_t bytes[16] = {};
  for (uint32_t format : {7u, 0u, 99u}) {
    TsqStreamDesc desc{};
    desc.systemFormat = format;
    EXPECT_EQ(host.CreateSplitter(&desc), TSQ_IE_UNSUPPORTED) << format;
    int remainder = -1;
    EXPECT_EQ(host.InputData(&desc, bytes, sizeof bytes, &remainder), TSQ_IE_UNSUPPORTED) << format;
    EXPECT_EQ(host.GetFrame(&frame, &data, &len), TSQ_IE_BAD_ARG);
  }
}

}  // namespace
