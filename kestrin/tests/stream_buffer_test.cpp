// The stream buffer: capacity rules, writes that fit only after moving,
// length prefixes, the end marker, file prefetching and a writer and a reader
// thread passing bytes through it.
#include "stream_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "studio_test.h"

namespace {

using studio_test::Bytes;

constexpr uint32_t kFull = 0x80000002u;
constexpr uint32_t kNoBuffer = 0x80000003u;
constexpr uint32_t kBadArgument = 0x80000004u;
const uint8_t kEndMarker[16] = {0x00, 0x00, 0x01, 0xC0, 0x00, 0x0A, 0x8C, 0x80,
                                0x07, 0x21, 0x00, 0x01, 0x00, 0x01, 0xFF, 0xF8};

Bytes Pattern(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Everything the reader can take now, consumed.
Bytes Drain(CStreamBuffer& buffer) {
  Bytes all;
  for (;;) {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(buffer.Read(&data, &length), 0u);
    if (length == 0) return all;
    all.insert(all.end(), data, data + length);
    EXPECT_EQ(buffer.Consume(length), 0u);
  }
}

void InitBuffer(CStreamBuffer& buffer, uint32_t capacity, uint32_t kind) {
  KstStreamBufferParam param{capacity, 0, kind};
  ASSERT_EQ(buffer.Init(&param), 0u);
}

TEST(StreamBuffer, CapacityOutsideTheRangeGivesOneMegabyte) {
  struct Case {
    uint32_t asked, capacity;
  } cases[] = {{512, 0x100000}, {1024, 1024}, {32768, 32768}, {0x500000, 0x500000}, {0x500001, 0x100000}};
  for (const Case& c : cases) {
    CStreamBuffer buffer;
    InitBuffer(buffer, c.asked, CStreamBuffer::kKindPlain);
    EXPECT_EQ(buffer.Capacity(), c.capacity) << c.asked;
  }
  CStreamBuffer buffer;
  EXPECT_EQ(buffer.Init(nullptr), kBadArgument);
}

TEST(StreamBuffer, ArgumentsAndOrder) {
  CStreamBuffer buffer;
  const uint8_t byte = 1;
  uint8_t other = 0;
  uint8_t* data = &other;
  uint32_t length = 7;
  EXPECT_EQ(buffer.Write(&byte, 1), kNoBuffer);
  EXPECT_EQ(buffer.Read(&data, &length), 0u);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(buffer.Read(nullptr, &length), kBadArgument);
  EXPECT_EQ(buffer.Read(&data, nullptr), kBadArgument);
  uint32_t percent = 5;
  EXPECT_EQ(buffer.GetProgress(&percent), 0x80000001u);
  EXPECT_EQ(buffer.OpenFile(nullptr, 10), kBadArgument);

  InitBuffer(buffer, 1024, CStreamBuffer::kKindPlain);
  EXPECT_EQ(buffer.Write(nullptr, 5), kBadArgument);
  EXPECT_EQ(buffer.Write(&byte, 0), kBadArgument);
  EXPECT_EQ(buffer.Write(&byte, 1), 0u);
  EXPECT_EQ(buffer.Available(), 0u);  // still in the input area
  ASSERT_EQ(buffer.Read(&data, &length), 0u);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(buffer.Available(), 1u);
  EXPECT_EQ(buffer.Consume(2), kBadArgument);
  EXPECT_EQ(buffer.Consume(1), 0u);
  EXPECT_EQ(buffer.Available(), 0u);
}

// Bytes come out in order whether a write fits behind the others, fits only
// once the bytes already moved on are dropped, or does not fit at all (then
// nothing of it is kept and the writer retries).
TEST(StreamBuffer, WritesThatFitOnlyAfterMovingAndFullWrites) {
  CStreamBuffer buffer;
  InitBuffer(buffer, 1024, CStreamBuffer::kKindPlain);
  const Bytes a = Pattern(1000, 1), b = Pattern(1000, 2), c = Pattern(30, 3), d = Pattern(60, 4);
  ASSERT_EQ(buffer.Write(a.data(), 1000), 0u);
  EXPECT_EQ(buffer.Write(d.data(), 25), kFull);
  uint8_t* data;
  uint32_t length;
  ASSERT_EQ(buffer.Read(&data, &length), 0u);  // all 1000 into the output area
  ASSERT_EQ(length, 1000u);
  ASSERT_EQ(buffer.Write(b.data(), 1000), 0u);
  ASSERT_EQ(buffer.Read(&data, &length), 0u);  // only 24 more fit the output area
  ASSERT_EQ(length, 1024u);
  // 976 unread input bytes behind 24 moved ones: 30 fit only after moving, 60 never.
  EXPECT_EQ(buffer.Write(d.data(), 60), kFull);
  ASSERT_EQ(buffer.Write(c.data(), 30), 0u);
  Bytes expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  expected.insert(expected.end(), c.begin(), c.end());
  EXPECT_EQ(Drain(buffer), expected);

  ASSERT_EQ(buffer.Write(d.data(), 60), 0u);
  EXPECT_EQ(buffer.ResetData(), 0u);
  EXPECT_TRUE(Drain(buffer).empty());
}

// Kind 4 puts each write's length before it, and the prefix counts for the
// room: a write that fits only without its prefix is refused.
TEST(StreamBuffer, LengthPrefixedWrites) {
  struct Case {
    uint32_t kind, length, result;
  } cases[] = {{CStreamBuffer::kKindLengthPrefixed, 1020, 0},
               {CStreamBuffer::kKindLengthPrefixed, 1021, kFull},
               {CStreamBuffer::kKindPlain, 1024, 0},
               {CStreamBuffer::kKindPlain, 1025, kFull}};
  const Bytes bytes = Pattern(1100, 5);
  for (const Case& c : cases) {
    CStreamBuffer buffer;
    InitBuffer(buffer, 1024, c.kind);
    EXPECT_EQ(buffer.Write(bytes.data(), c.length), c.result) << c.kind << " " << c.length;
    Bytes expected;
    if (c.result == 0) {
      if (c.kind == CStreamBuffer::kKindLengthPrefixed)
        expected = {static_cast<uint8_t>(c.length), static_cast<uint8_t>(c.length >> 8), 0, 0};
      expected.insert(expected.end(), bytes.begin(), bytes.begin() + c.length);
    }
    EXPECT_EQ(Drain(buffer), expected) << c.kind << " " << c.length;
  }
}

// The end of input appends the program-stream end marker once, even to a
// full input area, and nothing for other kinds; clearing the data keeps the
// end of input.
TEST(StreamBuffer, EndOfInputAppendsTheMarkerOnce) {
  const Bytes bytes = Pattern(1024, 6);
  for (uint32_t kind : {CStreamBuffer::kKindProgramStream, CStreamBuffer::kKindPlain}) {
    CStreamBuffer buffer;
    InitBuffer(buffer, 1024, kind);
    ASSERT_EQ(buffer.Write(bytes.data(), 1024), 0u);
    EXPECT_EQ(buffer.Write(nullptr, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(buffer.Write(nullptr, 0xFFFFFFFFu), 0u);
    EXPECT_TRUE(buffer.EndOfInput());
    Bytes expected = bytes;
    if (kind == CStreamBuffer::kKindProgramStream) expected.insert(expected.end(), kEndMarker, kEndMarker + 16);
    EXPECT_EQ(Drain(buffer), expected) << kind;
    EXPECT_EQ(buffer.ResetData(), 0u);
    EXPECT_TRUE(buffer.EndOfInput());
  }
}

// Reads a file through the prefetch thread to its end.
Bytes ReadThroughFile(CStreamBuffer& buffer) {
  Bytes all;
  const bool ended = studio_test::WaitUntil([&] {
    const bool end = buffer.EndOfInput();  // read before draining: nothing comes after it
    const Bytes piece = Drain(buffer);
    all.insert(all.end(), piece.begin(), piece.end());
    return end && piece.empty();
  }, std::chrono::seconds(60));
  if (!ended) ADD_FAILURE() << "the prefetch thread never ended";
  return all;
}

TEST(StreamBuffer, FilesArePrefetchedToTheirEnd) {
  studio_test::TempDir dir;
  const Bytes big = Pattern(5 * 1024 * 1024 + 333, 7);  // more than two buffers
  ASSERT_TRUE(studio_test::WriteBytes(dir.File("big.bin"), big));
  ASSERT_TRUE(studio_test::WriteBytes(dir.File("empty.bin"), nullptr, 0));
  struct Case {
    const char* name;
    uint32_t kind;
    const Bytes* content;
  } cases[] = {{"big.bin", CStreamBuffer::kKindPlain, &big},
               {"big.bin", CStreamBuffer::kKindProgramStream, &big},
               {"empty.bin", CStreamBuffer::kKindPlain, nullptr},
               {"empty.bin", CStreamBuffer::kKindProgramStream, nullptr}};
  CStreamBuffer buffer;  // reopened for each case
  for (const Case& c : cases) {
    ASSERT_EQ(buffer.OpenFile(dir.File(c.name).c_str(), c.kind), 0u) << c.name;
    EXPECT_EQ(buffer.Capacity(), 0x200000u);
    Bytes expected = c.content ? *c.content : Bytes{};
    if (c.kind == CStreamBuffer::kKindProgramStream) expected.insert(expected.end(), kEndMarker, kEndMarker + 16);
    const Bytes got = ReadThroughFile(buffer);
    EXPECT_EQ(got.size(), expected.size()) << c.name << " " << c.kind;
    EXPECT_TRUE(got == expected) << c.name << " " << c.kind;
    uint32_t percent = 0;
    EXPECT_EQ(buffer.GetProgress(&percent), 0u);
    EXPECT_EQ(percent, 100u);
  }
  buffer.Close();
  uint32_t percent = 0;
  EXPECT_EQ(buffer.GetProgress(&percent), 0x80000001u);

  EXPECT_EQ(buffer.OpenFile(dir.File("missing.bin").c_str(), 10), 0x80000001u);
  EXPECT_EQ(buffer.GetProgress(&percent), 0x80000001u);
  // Closing while the prefetch thread waits for the reader ends it.
  ASSERT_EQ(buffer.OpenFile(dir.File("big.bin").c_str(), 10), 0u);
  ASSERT_TRUE(studio_test::WaitUntil([&] { return buffer.GetProgress(&percent) == 0 && percent > 0; }));
  buffer.Close();
  EXPECT_EQ(buffer.Available(), 0u);
}

// One writer thread and one reader thread taking 1280-byte pieces, as the
// clip sound goes to the mixer: every byte arrives once and in order.
TEST(StreamBuffer, WriterAndReaderThreads) {
  CStreamBuffer buffer;
  InitBuffer(buffer, 32768, CStreamBuffer::kKindPlain);
  const Bytes source = Pattern(3 * 1024 * 1024, 8);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    size_t at = 0;
    uint32_t piece = 1;
    while (at < source.size() && !stop) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, source.size() - at));
      if (buffer.Write(source.data() + at, n) == 0) {
        at += n;
        piece = piece % 5000 + 97;
      } else {
        std::this_thread::yield();
      }
    }
    buffer.Write(nullptr, 0xFFFFFFFFu);
  });
  Bytes got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (got.size() < source.size() && std::chrono::steady_clock::now() < deadline) {
    uint8_t* data;
    uint32_t length;
    ASSERT_EQ(buffer.Read(&data, &length), 0u);
    const uint32_t take = std::min<uint32_t>(length, 1280);
    if (take == 0 || (take < 1280 && !buffer.EndOfInput())) {
      std::this_thread::yield();
      continue;
    }
    got.insert(got.end(), data, data + take);
    ASSERT_EQ(buffer.Consume(take), 0u);
  }
  stop = true;
  writer.join();
  EXPECT_EQ(got.size(), source.size());
  EXPECT_TRUE(got == source);
}

}  // namespace
