// The access-unit reader on a small hand-made transport stream: a field pair
// split over two PES packets comes out as one picture with the first field's
// time, a time stamp past the 33-bit wrap keeps counting up, pictures without
// a time stamp take theirs from the temporal reference, and the stream cut
// anywhere still reads to its end; SVAC units as their PES packets carry them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "container/mpeg_access_units.h"
#include "container/tests/svac_stream_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Add(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// Start code and bytes of the video elementary stream.
Bytes Code(uint8_t code, const Bytes& body) {
  Bytes b{0, 0, 1, code};
  Add(b, body);
  return b;
}
Bytes Picture(int temporalRef, int type, int structure) {
  Bytes b = Code(0x00, {static_cast<uint8_t>(temporalRef >> 2),
                        static_cast<uint8_t>((temporalRef & 3) << 6 | type << 3), 0xFF, 0xF8});
  Add(b, Code(0xB5, {0x8F, 0xFF, static_cast<uint8_t>(0xF0 | structure), 0x80}));
  Add(b, Code(0x01, {0x12, 0x34, 0x56}));
  return b;
}
const Bytes kSequence = Code(0xB3, {0x14, 0x00, 0xF0, 0x13, 0xFF, 0xFF, 0xE0, 0x18});  // 320x240, 25/s
const Bytes kGroup = Code(0xB8, {0x00, 0x08, 0x00, 0x00});

Bytes Pes(const Bytes& payload, bool stamped, uint64_t pts) {
  Bytes b{0, 0, 1, 0xE0, 0, 0, 0x80, static_cast<uint8_t>(stamped ? 0x80 : 0), static_cast<uint8_t>(stamped ? 5 : 0)};
  if (stamped) {
    b.push_back(static_cast<uint8_t>(0x21 | (pts >> 29 & 0x0E)));
    b.push_back(static_cast<uint8_t>(pts >> 22));
    b.push_back(static_cast<uint8_t>(pts >> 14 | 1));
    b.push_back(static_cast<uint8_t>(pts >> 7));
    b.push_back(static_cast<uint8_t>(pts << 1 | 1));
  }
  Add(b, payload);
  return b;
}

// 188-byte packets of pid carrying data; the last one filled up by an
// adaptation field of stuffing.
Bytes Packets(int pid, const Bytes& data, bool section) {
  Bytes out;
  size_t at = 0;
  bool first = true;
  Bytes body = data;
  if (section) body.insert(body.begin(), 0);  // pointer field
  do {
    const size_t take = std::min<size_t>(184, body.size() - at);
    Bytes p{0x47, static_cast<uint8_t>((first ? 0x40 : 0) | pid >> 8), static_cast<uint8_t>(pid), 0x10};
    if (take < 184) {
      p[3] = 0x30;
      const size_t stuffing = 184 - take - 1;
      p.push_back(static_cast<uint8_t>(stuffing));
      if (stuffing) {
        p.push_back(0);
        p.insert(p.end(), stuffing - 1, 0xFF);
      }
    }
    p.insert(p.end(), body.begin() + static_cast<std::ptrdiff_t>(at), body.begin() + static_cast<std::ptrdiff_t>(at + take));
    Add(out, p);
    at += take;
    first = false;
  } while (at < body.size());
  return out;
}

Bytes Section(uint8_t table, const Bytes& body) {
  Bytes s{table, 0xB0, static_cast<uint8_t>(body.size() + 4)};
  Add(s, body);
  Add(s, {0, 0, 0, 0});  // the CRC is not checked
  return s;
}

Bytes Stream() {
  Bytes ts = Packets(0, Section(0x00, {0, 1, 0xC1, 0, 0, 0, 1, 0xE1, 0x00}), true);
  Add(ts, Packets(0x100, Section(0x02, {0, 1, 0xC1, 0, 0, 0xE1, 0x01, 0xF0, 0x00, 0x02, 0xE1, 0x01, 0xF0, 0x00}),
                  true));
  constexpr uint64_t kNearWrap = (uint64_t{1} << 33) - 3600;
  Bytes first = kSequence;
  Add(first, kGroup);
  Add(first, Picture(1, 1, 1));  // I, top field; shown second
  Add(ts, Packets(0x101, Pes(first, true, kNearWrap), false));
  Add(ts, Packets(0x101, Pes(Picture(1, 1, 2), false, 0), false));  // its bottom field, no time stamp
  Add(ts, Packets(0x101, Pes(Picture(0, 3, 3), false, 0), false));  // B shown first, no time stamp
  Add(ts, Packets(0x101, Pes(Picture(2, 2, 3), true, 0), false));   // P, past the wrap
  return ts;
}

struct Unit {
  int type;
  int64_t pts;
  uint32_t length;
};

std::vector<Unit> ReadAll(const Bytes& ts) {
  media::CMediaFile file;
  file.OpenMemory(ts.data(), ts.size());
  media::CMpegAccessUnitReader reader;
  std::vector<Unit> units;
  if (!reader.Open(&file)) return units;
  media::MpegAccessUnit u;
  while (reader.Next(&u)) {
    EXPECT_GT(u.length, 0u);
    EXPECT_LT(u.offset, ts.size());
    if (u.kind == media::MpegUnitKind::kVideo) units.push_back(Unit{u.pictureType, u.timed ? u.pts : -1, u.length});
  }
  return units;
}

TEST(MpegAccessUnits, FieldPairsWrapAndTemporalReferences) {
  const std::vector<Unit> units = ReadAll(Stream());
  ASSERT_EQ(units.size(), 3u);
  constexpr int64_t kNearWrap = (int64_t{1} << 33) - 3600;
  EXPECT_EQ(units[0].type, 1);
  EXPECT_EQ(units[0].pts, kNearWrap);
  EXPECT_EQ(units[0].length, kSequence.size() + kGroup.size() + 2 * Picture(1, 1, 1).size());
  EXPECT_EQ(units[1].type, 3);
  EXPECT_EQ(units[1].pts, kNearWrap - 3600);
  EXPECT_EQ(units[2].type, 2);
  EXPECT_EQ(units[2].pts, int64_t{1} << 33);
}

// A sequence header with both quantiser matrices pushes the first picture's
// start code into the second transport packet of its PES packet: the picture
// still takes that PES packet's time stamp (it was left without one, and a
// session starting at the first timed I picture lost the whole group).
TEST(MpegAccessUnits, APictureStartCodeInALaterPacketOfItsPesTakesItsTime) {
  Bytes ts = Packets(0, Section(0x00, {0, 1, 0xC1, 0, 0, 0, 1, 0xE1, 0x00}), true);
  Add(ts, Packets(0x100, Section(0x02, {0, 1, 0xC1, 0, 0, 0xE1, 0x01, 0xF0, 0x00, 0x02, 0xE1, 0x01, 0xF0, 0x00}),
                  true));
  Bytes first = kSequence;
  first.back() |= 0x02;  // load_intra_quantiser_matrix
  first.insert(first.end(), 128, 0x21);  // both matrices (and the flag between)
  Add(first, Code(0xB2, Bytes(40, 0x55)));  // user data
  Add(first, kGroup);
  ASSERT_GT(first.size() + 14, 184u);  // the picture header is in the second packet
  Add(first, Picture(0, 1, 3));
  Add(ts, Packets(0x101, Pes(first, true, 9000), false));
  Add(ts, Packets(0x101, Pes(Picture(1, 2, 3), true, 12600), false));
  const std::vector<Unit> units = ReadAll(ts);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].type, 1);
  EXPECT_EQ(units[0].pts, 9000);
  EXPECT_EQ(units[0].length, first.size());
  EXPECT_EQ(units[1].type, 2);
  EXPECT_EQ(units[1].pts, 12600);
}

TEST(MpegAccessUnits, AStreamCutAnywhereReadsToItsEnd) {
  const Bytes ts = Stream();
  for (size_t cut = 0; cut < ts.size(); cut += 37) {
    Bytes part(ts.begin(), ts.begin() + static_cast<std::ptrdiff_t>(cut));
    // A damaged byte in the middle as well.
    if (cut > 400) part[cut / 2] ^= 0x5A;
    ReadAll(part);
  }
}

// SVAC video: a unit is what one time-stamped PES packet and the packets
// without a time after it carry, with a four-byte start code in front.
TEST(MpegAccessUnits, SvacUnitsFollowTheStampedPesPackets) {
  svac_stream::Sequence q;
  q.widthMbs = 20;
  q.heightMbs = 15;
  const Bytes idr = svac_stream::AccessUnit(q, 0, 2), p = svac_stream::AccessUnit(q, 1, 2);
  media::CMpegVideoCutter cutter;
  cutter.SetSvac(true);
  // Bytes before the first stamped packet belong to no unit.
  cutter.Append(p.data(), p.size(), false, 0, 0);
  // The IDR unit in two packets, the second without a time, behind a
  // three-byte start code.
  const Bytes three(idr.begin() + 1, idr.end());
  const size_t half = three.size() / 2;
  cutter.Append(three.data(), half, true, 9000, 1);
  cutter.Append(three.data() + half, three.size() - half, false, 0, 2);
  media::MpegAccessUnit unit;
  EXPECT_FALSE(cutter.Next(&unit));
  cutter.Append(p.data(), p.size(), true, 12600, 3);
  ASSERT_TRUE(cutter.Next(&unit));
  EXPECT_EQ(Bytes(unit.data, unit.data + unit.length), idr);
  EXPECT_TRUE(unit.timed);
  EXPECT_EQ(unit.pts, 9000);
  EXPECT_EQ(unit.pictureType, 1);
  EXPECT_TRUE(unit.sequenceHeader);
  EXPECT_EQ(unit.offset, 1u);
  EXPECT_EQ(cutter.width(), 320u);
  EXPECT_EQ(cutter.height(), 240u);
  EXPECT_FALSE(cutter.Next(&unit));
  // The end of the input gives the last unit.
  ASSERT_TRUE(cutter.Next(&unit, true));
  EXPECT_EQ(Bytes(unit.data, unit.data + unit.length), p);
  EXPECT_EQ(unit.pts, 12600);
  EXPECT_EQ(unit.pictureType, 2);
  EXPECT_FALSE(unit.sequenceHeader);
  EXPECT_FALSE(cutter.Next(&unit, true));
}

}  // namespace
