// The program-stream and transport-stream muxers: the packets of key, P, B
// and audio frames, PES cutting and stuffing, the tables and their
// descriptors, continuity counters; and, outside truth, ffmpeg reads what
// they write back to the same H.264 and AAC bytes at the written times.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/private_descriptors.h"
#include "mux/mpeg_muxers.h"
#include "studio_test.h"
#include "testkit/media_check.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Frame(std::initializer_list<Bytes> units) {
  Bytes out;
  for (const Bytes& u : units) out.insert(out.end(), u.begin(), u.end());
  return out;
}

// The size counts the whole unit, start code and header byte included, so Unit(0x67, 12) has 7
// fill bytes. The fill must not be able to form a start code, since the splitter would then see
// further units.
Bytes Unit(uint8_t header, size_t size, uint8_t fill = 0x5A) {
  Bytes u = {0, 0, 0, 1, header};
  u.resize(size, fill);
  return u;
}

// The system format is the program stream even where a test hands the frame to CTSMuxer directly;
// only the tests that care set another. The capture time stays zero unless a test fills it.
TsqMuxFrame MuxFrame(uint32_t type, uint32_t ms, uint32_t number) {
  TsqMuxFrame f{};
  f.systemFormat = TSQ_FORMAT_PS;
  f.videoCodec = TSQ_VIDEO_H264;
  f.audioCodec = TSQ_AUDIO_AAC;
  f.frameType = type;
  f.timeStamp = ms;
  f.frameNumber = number;
  f.width = 320;
  f.height = 240;
  f.frameRate = 25;
  f.channels = 2;
  f.sampleRate = 48000;
  f.bitrate = 64000;
  return f;
}

// Copies the muxer's output into a vector of its own, so a test can keep it while it feeds more
// frames. A null pointer gives an empty vector.
Bytes Take(IMuxer& m) {
  TsqMuxOutput out{};
  const uint8_t* data = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(m.GetOutput(&out, &data, &len), TSQ_IE_OK);
  return data ? Bytes(data, data + len) : Bytes();
}

uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }

// Joins the 33-bit time from its five bytes, 3 + 15 + 15 bits, and drops the marker bit that
// closes each group. For 90000 the groups are 0, 2 and 24464: p[2] >> 1 gives 2 << 15 = 65536,
// p[3] gives 191 << 7 = 24448 and p[4] >> 1 gives 16.
uint64_t PtsOf(const uint8_t* p) {
  return uint64_t(p[0] >> 1 & 7) << 30 | uint64_t(p[1]) << 22 | uint64_t(p[2] >> 1) << 15 | uint64_t(p[3]) << 7 |
         p[4] >> 1;
}

// One unit of a program stream as the test reads it.
struct PsUnitSeen {
  uint8_t code;
  size_t at, length;
};

// Steps from unit to unit by the lengths the stream itself states, so one wrong length puts the
// next start code check off. The final comparison catches a last unit that runs past the end or
// leaves a tail of fewer than six bytes.
std::vector<PsUnitSeen> WalkPs(const Bytes& b) {
  std::vector<PsUnitSeen> units;
  size_t at = 0;
  while (at + 6 <= b.size()) {
    EXPECT_TRUE(b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 1) << "start code at " << at;
    const uint8_t code = b[at + 3];
    // A pack header has no length field: it is 14 bytes plus the stuffing count in the low three
    // bits of its last fixed byte. Other units count the bytes after their first six.
    size_t length = code == 0xBA ? 14 + (b[at + 13] & 7) : 6 + Be16(&b[at + 4]);
    units.push_back({code, at, length});
    at += length;
  }
  EXPECT_EQ(at, b.size());
  return units;
}

TEST(PsMuxer, KeyPictureCarriesPackSystemHeaderMapAndOnePts) {
  CPSMuxer m;
  const Bytes key = Frame({Unit(0x67, 12), Unit(0x68, 8), Unit(0x65, 300)});
  TsqMuxFrame f = MuxFrame(TSQ_FRAME_I, 1000, 25);
  const uint16_t when[8] = {2015, 6, 2, 30, 23, 59, 58, 999};
  std::memcpy(f.captureTime, when, sizeof when);
  ASSERT_EQ(m.InputFrame(&f, key.data(), uint32_t(key.size())), TSQ_IE_OK);
  TsqMuxOutput out{};
  const uint8_t* data = nullptr;
  uint32_t len = 0;
  // GetOutput is called directly here, not through Take, because the fields it fills in are
  // checked too.
  ASSERT_EQ(m.GetOutput(&out, &data, &len), TSQ_IE_OK);
  EXPECT_EQ(out.dataType, 1u);
  EXPECT_EQ(out.keyFrame, 1u);
  EXPECT_EQ(out.timeStamp, 1000u);
  EXPECT_EQ(m.GetOutput(&out, &data, &len), TSQ_IE_NOT_READY) << "the output is handed out once";
  const Bytes b(data, data + len);
  const auto units = WalkPs(b);
  // Pack header, system header, map, then one PES packet for each of the three H.264 units,
  // however small.
  ASSERT_EQ(units.size(), 6u);
  EXPECT_EQ(units[0].code, 0xBA);
  EXPECT_EQ(units[0].length, 20u);
  // SCR base 90000 = 0x15F90.
  const uint8_t* p = &b[0];
  // The base is cut round the marker bits in bytes 4 and 6. For 90000, p[6] >> 3 is 2 (65536),
  // p[6] & 3 is 2 (16384), p[7] is 252 (8064) and p[8] >> 3 is 16, which add up to 90000.
  const uint64_t scr = uint64_t(p[4] >> 3 & 7) << 30 | uint64_t(p[4] & 3) << 28 | uint64_t(p[5]) << 20 |
                       uint64_t(p[6] >> 3) << 15 | uint64_t(p[6] & 3) << 13 | uint64_t(p[7]) << 5 | p[8] >> 3;
  EXPECT_EQ(scr, 90000u);
  // The pack header's 20 bytes are 14 fixed and 6 of stuffing; the frame number takes the last
  // four, big-endian.
  EXPECT_EQ(Be32(p + 16), 25u);
  EXPECT_EQ(units[1].code, 0xBB);
  EXPECT_EQ(units[1].length, 24u);
  ASSERT_EQ(units[2].code, 0xBC);
  const uint8_t* map = &b[units[2].at];
  EXPECT_EQ(map[6], 0xE0) << "version 0 on the first map";
  EXPECT_EQ(Be16(map + 8), 16u);
  const Bytes time(map + 16, map + 22);
  // Read as bits, these are year 15 (8 bits, from 2000), month 6 (4), day 30 (5), hour 23 (5),
  // minute 59 (6), second 58 (6), a set bit, 999 ms (10) and three zero bits: 48 in all. The third
  // input value, 2, does not appear.
  EXPECT_EQ(time, (Bytes{0x0F, 0x6F, 0x5F, 0xBE, 0xBF, 0x38}));
  // Running the CRC over a section together with its own stored CRC leaves zero, so the test need
  // not know where the CRC lies.
  EXPECT_EQ(formats::MpegCrc32(map, units[2].length), 0u) << "the map's CRC closes it";
  // The elementary streams: video (H.264) and sound (AAC), nothing of type 0.
  const uint8_t* entries = map + 12 + Be16(map + 8);
  const size_t entriesBytes = Be16(entries - 2);
  std::vector<std::pair<uint8_t, uint8_t>> listed;
  // An entry is type, stream id and a two-byte descriptor length; the descriptors must be skipped
  // to reach the next one.
  for (size_t at = 0; at + 4 <= entriesBytes; at += 4 + Be16(entries + at + 2)) {
    listed.emplace_back(entries[at], entries[at + 1]);
  }
  EXPECT_EQ(listed, (std::vector<std::pair<uint8_t, uint8_t>>{{0x1B, 0xE0}, {0x0F, 0xC0}}));
  Bytes payload;
  for (int i = 3; i < 6; ++i) {
    const uint8_t* pes = &b[units[i].at];
    EXPECT_EQ(pes[3], 0xE0);
    // Stuffing in the PES header brings the packet to a multiple of four bytes, so the payload
    // must be found through the header length in pes[8], not at a fixed offset.
    EXPECT_EQ(units[i].length % 4, 0u);
    const bool pts = pes[7] & 0x80;
    // The three units belong to one picture, so only its first packet carries the time.
    EXPECT_EQ(pts, i == 3);
    if (pts) {
      EXPECT_EQ(PtsOf(pes + 9), 90000u);
    }
    payload.insert(payload.end(), pes + 9 + pes[8], pes + units[i].length);
  }
  // The payloads joined must give the frame with its start codes; nothing is stripped or rewritten
  // on the way.
  EXPECT_EQ(payload, key);
}

TEST(PsMuxer, PictureKindsChooseTheirHeaders) {
  CPSMuxer m;
  const Bytes key = Frame({Unit(0x65, 100)});
  const Bytes pic = Frame({Unit(0x41, 100)});
  TsqMuxFrame f = MuxFrame(TSQ_FRAME_I, 0, 0);
  ASSERT_EQ(m.InputFrame(&f, key.data(), uint32_t(key.size())), TSQ_IE_OK);
  auto first = WalkPs(Take(m));
  EXPECT_EQ(first[2].code, 0xBC);
  f = MuxFrame(TSQ_FRAME_P, 40, 1);
  ASSERT_EQ(m.InputFrame(&f, pic.data(), uint32_t(pic.size())), TSQ_IE_OK);
  auto units = WalkPs(Take(m));
  // A P picture gets a pack header but no system header or map, so its PES packet is the second
  // unit.
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].code, 0xBA);
  EXPECT_EQ(units[1].code, 0xE0);
  // Frame numbers go into the pack header's stuffing unless they would make
  // a start code there (00 00 01), which readers scanning for units take.
  for (uint32_t number : {2u, 1u, 0x1E0u, 0x7000001u, 0x1000000u}) {
    f = MuxFrame(TSQ_FRAME_P, 40, number);
    ASSERT_EQ(m.InputFrame(&f, pic.data(), uint32_t(pic.size())), TSQ_IE_OK);
    const Bytes b = Take(m);
    const bool startCode = number == 1 || number == 0x1E0 || number == 0x7000001;
    // A number that cannot be stored is replaced by FF bytes, which read as plain stuffing, so the
    // header keeps its length.
    EXPECT_EQ(Be32(&b[16]), startCode ? 0xFFFFFFFFu : number) << number;
  }
  f = MuxFrame(TSQ_FRAME_B, 80, 2);
  ASSERT_EQ(m.InputFrame(&f, pic.data(), uint32_t(pic.size())), TSQ_IE_OK);
  units = WalkPs(Take(m));
  // A B picture has no pack header either; its output begins straight at the PES packet.
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].code, 0xE0);
  // The second key picture's map counts up.
  f = MuxFrame(TSQ_FRAME_I, 120, 3);
  ASSERT_EQ(m.InputFrame(&f, key.data(), uint32_t(key.size())), TSQ_IE_OK);
  const Bytes b = Take(m);
  units = WalkPs(b);
  // The low five bits hold the version. The P and B pictures between the two key pictures write no
  // map and so do not move it.
  EXPECT_EQ(b[units[2].at + 6], 0xE1);
}

TEST(PsMuxer, LongUnitIsCutIntoFullPacketsAndAudioIsOnePacket) {
  CPSMuxer m;
  const Bytes key = Frame({Unit(0x65, 12000)});
  TsqMuxFrame f = MuxFrame(TSQ_FRAME_I, 0, 0);
  ASSERT_EQ(m.InputFrame(&f, key.data(), uint32_t(key.size())), TSQ_IE_OK);
  const Bytes b = Take(m);
  const auto units = WalkPs(b);
  // Two packets of 5120 bytes have room for less than 10240 payload bytes, so a unit of 12000
  // needs a third.
  ASSERT_EQ(units.size(), 6u);
  EXPECT_EQ(units[3].length, 5120u);
  EXPECT_EQ(units[4].length, 5120u);
  EXPECT_EQ(units[5].length % 4, 0u);
  EXPECT_LT(units[5].length, 5120u);
  // Position markers: first packet of the unit, middle, last of the frame.
  auto marker = [&](int i) { const uint8_t* p = &b[units[i].at]; return p[8 + p[8]]; };
  EXPECT_EQ(marker(3), 0xFD);
  EXPECT_EQ(marker(4), 0xFF);
  EXPECT_EQ(marker(5), 0xFA);

  const Bytes sound(300, 0x11);
  f = MuxFrame(TSQ_FRAME_AUDIO, 20, 1);
  ASSERT_EQ(m.InputFrame(&f, sound.data(), uint32_t(sound.size())), TSQ_IE_OK);
  TsqMuxOutput out{};
  const uint8_t* data = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(m.GetOutput(&out, &data, &len), TSQ_IE_OK);
  EXPECT_EQ(out.dataType, 2u);
  const Bytes a(data, data + len);
  const auto au = WalkPs(a);
  ASSERT_EQ(au.size(), 1u);
  EXPECT_EQ(au[0].code, 0xC0);
  // Sound has no pack header, so the PES packet starts at byte 0 and its time at byte 9. Times run
  // at 90 ticks a millisecond: 20 ms is 1800.
  EXPECT_EQ(PtsOf(&a[9]), 20u * 90);
  // A packet that holds a whole sound frame has a marker of its own, different from the three of a
  // cut picture.
  EXPECT_EQ(a[8 + a[8]], 0xF8);
}

TEST(PsMuxer, FrameOfManyUnitsKeepsEveryByte) {
  // More units than the unit splitter lists (it stops at 16): the rest of
  // the frame goes with the last one.
  std::vector<Bytes> units = {Unit(0x67, 12), Unit(0x68, 8)};
  // Each unit has its own fill value, 1 to 20, so a unit lost, doubled or out of place changes the
  // joined bytes. With the two before them they make 22 units, six more than the splitter lists.
  for (int i = 0; i < 20; ++i) units.push_back(Unit(0x65, 50, uint8_t(i + 1)));
  Bytes key;
  for (const Bytes& u : units) key.insert(key.end(), u.begin(), u.end());
  CPSMuxer m;
  TsqMuxFrame f = MuxFrame(TSQ_FRAME_I, 0, 0);
  ASSERT_EQ(m.InputFrame(&f, key.data(), uint32_t(key.size())), TSQ_IE_OK);
  const Bytes b = Take(m);
  Bytes payload;
  for (const PsUnitSeen& u : WalkPs(b)) {
    // Pack header, system header and map carry no picture bytes; only the video packets are
    // joined.
    if (u.code != 0xE0) continue;
    payload.insert(payload.end(), b.begin() + long(u.at + 9 + b[u.at + 8]), b.begin() + long(u.at + u.length));
  }
  EXPECT_TRUE(payload == key) << payload.size() << " of " << key.size();
  // A frame that begins with no unit the splitter knows is refused, not
  // written as nothing.
  const Bytes odd = {0, 0, 0, 1, 0x0C, 1, 2, 3};
  f = MuxFrame(TSQ_FRAME_P, 40, 1);
  EXPECT_EQ(m.InputFrame(&f, odd.data(), uint32_t(odd.size())), TSQ_IE_UNSUPPORTED);
}

// Runs the same refusals through the common interface, so both muxers must answer with the same
// codes.
TEST(MpegMuxers, RefuseWhatTheyDoNotCarry) {
  CPSMuxer ps;
  CTSMuxer ts;
  const Bytes key = Frame({Unit(0x65, 100)});
  for (IMuxer* m : {static_cast<IMuxer*>(&ps), static_cast<IMuxer*>(&ts)}) {
    TsqMuxFrame f = MuxFrame(TSQ_FRAME_I, 0, 0);
    EXPECT_EQ(m->InputFrame(nullptr, key.data(), 10), TSQ_IE_BAD_ARG);
    EXPECT_EQ(m->InputFrame(&f, nullptr, 10), TSQ_IE_BAD_ARG);
    // One byte over 32 MiB. The buffer is far shorter than the length given, so the muxer must
    // refuse by the number alone, before it reads any data.
    EXPECT_EQ(m->InputFrame(&f, key.data(), 0x2000001), TSQ_IE_BAD_ARG);
    f.frameType = TSQ_FRAME_V4;
    EXPECT_EQ(m->InputFrame(&f, key.data(), uint32_t(key.size())), TSQ_IE_UNSUPPORTED);
    TsqMuxOutput out{};
    const uint8_t* data = nullptr;
    uint32_t len = 0;
    // A refused frame must leave nothing behind to be fetched.
    EXPECT_EQ(m->GetOutput(&out, &data, &len), TSQ_IE_NOT_READY);
    EXPECT_EQ(m->OpenTarget(nullptr, "x"), TSQ_IE_UNSUPPORTED);
  }
}

// A transport packet as the test reads it.
struct TsSeen {
  uint16_t pid;
  bool start;
  uint8_t counter;
  int afLength;  // -1 without an adaptation field
  Bytes af;  // the adaptation field after its length byte
  Bytes payload;
};

std::vector<TsSeen> WalkTs(const Bytes& b) {
  EXPECT_EQ(b.size() % 188, 0u);
  std::vector<TsSeen> packets;
  for (size_t at = 0; at + 188 <= b.size(); at += 188) {
    const uint8_t* p = &b[at];
    EXPECT_EQ(p[0], 0x47);
    TsSeen s{};
    s.pid = uint16_t((p[1] & 0x1F) << 8 | p[2]);
    s.start = p[1] & 0x40;
    s.counter = p[3] & 0x0F;
    size_t off = 4;
    s.afLength = -1;
    // The field's length byte does not count itself, so the payload starts at 5 + p[4]. The length
    // must not exceed 183, or the payload range would run backwards.
    if (p[3] & 0x20) {
      s.afLength = p[4];
      s.af.assign(p + 5, p + 5 + p[4]);
      off = 5 + p[4];
    }
    // Packets of an adaptation field alone are not expected; this also suits the counter checks,
    // as the continuity counter advances only on packets with payload.
    EXPECT_TRUE(p[3] & 0x10);
    s.payload.assign(p + off, p + 188);
    packets.push_back(s);
  }
  return packets;
}

TEST(TsMuxer, FirstKeyPictureTablesAndPesCutting) {
  CTSMuxer m;
  Bytes key = Frame({Unit(0x65, 10000)});
  TsqMuxFrame f = MuxFrame(TSQ_FRAME_I, 2000, 50);
  f.systemFormat = TSQ_FORMAT_TS;
  ASSERT_EQ(m.InputFrame(&f, key.data(), uint32_t(key.size())), TSQ_IE_OK);
  const Bytes b = Take(m);
  const auto packets = WalkTs(b);
  ASSERT_GE(packets.size(), 3u);
  // PAT, version 1, program 1 on PID 0x20.
  const uint8_t* pat = packets[0].payload.data() + 1;
  EXPECT_EQ(packets[0].pid, 0);
  EXPECT_EQ((pat[5] >> 1) & 0x1F, 1);
  EXPECT_EQ(Be16(pat + 10) & 0x1FFF, 0x20u);
  EXPECT_EQ(formats::MpegCrc32(pat, 16), 0u);
  // PMT: 70 bytes, version 1, PCR on the video PID, the descriptors; the
  // video and sound streams only, as no other stream is ever written.
  EXPECT_EQ(packets[1].pid, 0x20);
  const uint8_t* pmt = packets[1].payload.data() + 1;
  const size_t sectionBytes = (Be16(pmt + 1) & 0xFFF) + 3;
  EXPECT_EQ(sectionBytes, 70u);
  // The pointer byte and the 70-byte section are the whole payload; the other 113 bytes after the
  // packet header belong to the adaptation field, not to filler behind the section.
  EXPECT_EQ(packets[1].payload.size(), 71u);
  EXPECT_EQ((pmt[5] >> 1) & 0x1F, 1);
  EXPECT_EQ(Be16(pmt + 8) & 0x1FFF, 0x21u);
  // The offsets follow from the layout: program descriptors from 12 to 27, the video entry's five
  // bytes at 28 and its descriptors from 33 to 48, the sound entry at 49 and its descriptors from
  // 54 to 65, then four CRC bytes, which makes 70.
  EXPECT_EQ(pmt[12], 0x40);
  EXPECT_EQ(pmt[28], 0x1B);
  EXPECT_EQ(pmt[33], 0x42);
  EXPECT_EQ(pmt[49], 0x0F);
  EXPECT_EQ(pmt[54], 0x43);
  EXPECT_EQ(formats::MpegCrc32(pmt, sectionBytes), 0u);
  // The first packet of the picture.
  const TsSeen& first = packets[2];
  EXPECT_EQ(first.pid, 0x21);
  EXPECT_TRUE(first.start);
  // One flag byte, six of PCR, one for the private data's length and four for the frame number.
  ASSERT_EQ(first.afLength, 12);
  // 0x72 is random access (0x40), priority (0x20), PCR (0x10) and private data (0x02).
  EXPECT_EQ(first.af[0], 0x72);
  // The PCR base has 33 bits: 32 in four bytes and the lowest in the top bit of the fifth. 2000 ms
  // gives 180000.
  const uint64_t pcr = uint64_t(Be32(&first.af[1])) << 1 | first.af[5] >> 7;
  EXPECT_EQ(pcr, 180000u);
  EXPECT_EQ(first.af[7], 4);
  EXPECT_EQ(Be32(&first.af[8]), 50u);
  // 188 bytes less 4 of header, 1 of length and 12 of adaptation field.
  EXPECT_EQ(first.payload.size(), 171u);
  // Two PES packets: 5120 bytes (PTS, 2 stuffing) and 4908 (3 stuffing).
  std::vector<Bytes> pes;
  for (size_t i = 2; i < packets.size(); ++i) {
    // A set start flag begins a new PES packet; the other packets continue the last. The first
    // video packet must have the flag, or there is nothing yet to append to.
    if (packets[i].start) pes.emplace_back();
    pes.back().insert(pes.back().end(), packets[i].payload.begin(), packets[i].payload.end());
  }
  ASSERT_EQ(pes.size(), 2u);
  EXPECT_EQ(pes[0].size(), 5120u);
  EXPECT_EQ(Be16(&pes[0][4]) + 6, 5120u);
  EXPECT_EQ(pes[0][8], 7);
  EXPECT_EQ(PtsOf(&pes[0][9]), 180000u);
  EXPECT_EQ(pes[1].size(), 4908u);
  EXPECT_EQ(pes[1][8], 3);
  EXPECT_EQ(pes[1][11], 0xFE) << "marker of the frame's last PES";
  // The headers are 9 + 7 = 16 and 9 + 3 = 12 bytes, which leaves 5104 + 4896 = 10000 bytes of
  // picture.
  Bytes payload(pes[0].begin() + 16, pes[0].end());
  payload.insert(payload.end(), pes[1].begin() + 12, pes[1].end());
  EXPECT_EQ(payload, key);
}

TEST(TsMuxer, AudioAndPPicturesAndContinuity) {
  CTSMuxer m;
  const Bytes key = Frame({Unit(0x65, 100)});
  TsqMuxFrame f = MuxFrame(TSQ_FRAME_I, 0, 0);
  ASSERT_EQ(m.InputFrame(&f, key.data(), uint32_t(key.size())), TSQ_IE_OK);
  Take(m);
  const Bytes sound(200, 0x22);
  f = MuxFrame(TSQ_FRAME_AUDIO, 10, 0);
  ASSERT_EQ(m.InputFrame(&f, sound.data(), uint32_t(sound.size())), TSQ_IE_OK);
  auto packets = WalkTs(Take(m));
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].pid, 0x22);
  // No PCR on sound: the field is a flag byte, the private data's length and its four bytes, which
  // leaves 188 - 5 - 6 = 177 for payload.
  EXPECT_EQ(packets[0].afLength, 6);
  EXPECT_EQ(packets[0].af[0], 0x02);
  EXPECT_EQ(packets[0].payload.size(), 177u);
  // The PES packet has 216 bytes and 177 are gone, so 39 remain. The adaptation field grows to 188
  // - 5 - 39 = 144 to fill the packet.
  EXPECT_EQ(packets[1].afLength, 144);
  EXPECT_EQ(packets[1].af[1], 0xFE);
  EXPECT_EQ(packets[1].payload.size(), 39u);
  EXPECT_EQ(Be16(&packets[0].payload[4]) + 6, 216u);

  // P pictures: no tables, no random-access flag; the video PID's counter
  // runs on across frames and wraps at 16.
  const Bytes pic = Frame({Unit(0x41, 50)});
  // The sound packets sent in between count on their own PID and do not move this one. Picture 15
  // expects 15, picture 16 expects 0 and picture 20 expects 4.
  uint8_t expect = 1;  // the key picture used counter 0
  for (uint32_t n = 1; n <= 20; ++n) {
    f = MuxFrame(TSQ_FRAME_P, 40 * n, n);
    ASSERT_EQ(m.InputFrame(&f, pic.data(), uint32_t(pic.size())), TSQ_IE_OK);
    packets = WalkTs(Take(m));
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].pid, 0x21);
    // PCR (0x10) and private data (0x02) only.
    EXPECT_EQ(packets[0].af[0], 0x12);
    EXPECT_EQ(packets[0].counter, expect);
    expect = (expect + 1) & 15;
  }
}

// Outside truth: H.264 access units and ADTS frames muxed at their times;
// ffmpeg's stream copy gives the same bytes back, its packets the same times.
struct Sources {
  Bytes video, audio;
  std::vector<size_t> sizes;  // of the access units
};

// The sizes file has one decimal number a line. Blank lines are skipped and the last line may lack
// its newline. A file that yields nothing makes the result false.
bool LoadSources(Sources* s) {
  s->video = studio_test::ReadBytes(studio_test::MediaPath("tqpsts/clip.264"));
  s->audio = studio_test::ReadBytes(studio_test::MediaPath("tqpsts/clip.adts"));
  const Bytes sizeText = studio_test::ReadBytes(studio_test::MediaPath("tqpsts/clip.264.sizes"));
  const std::string sizes(sizeText.begin(), sizeText.end());
  size_t pos = 0;
  while (pos < sizes.size()) {
    size_t eol = sizes.find('\n', pos);
    if (eol == std::string::npos) eol = sizes.size();
    if (eol > pos) s->sizes.push_back(std::stoul(sizes.substr(pos, eol - pos)));
    pos = eol + 1;
  }
  return !s->video.empty() && !s->audio.empty() && !s->sizes.empty();
}

// Merges pictures and sound in order of time, taking each output before the next frame goes in. It
// returns nothing because the ASSERT macros need that; they leave only this function, so the
// caller has to check for failure itself.
void MuxAll(IMuxer& m, uint32_t format, const Sources& s, const std::string& path) {
  Bytes file;
  const auto adts = studio_test::AdtsFrames(s.audio);
  size_t v = 0, a = 0, vAt = 0;
  uint32_t number = 0;
  while (v < s.sizes.size() || a < adts.size()) {
    const uint32_t vMs = uint32_t(v * 40);
    // Computed from the frame index, not added up, so the rounding never builds up: frames 1, 2
    // and 3 fall at 21, 42 and 64 ms.
    const uint32_t aMs = uint32_t(a * 1024 * 1000 / 48000);
    TsqMuxFrame f = MuxFrame(0, 0, 0);
    f.systemFormat = format;
    TsqResult r;
    // On equal times the picture goes first, so at time 0 the key picture puts the tables ahead of
    // any sound. Once one source is used up the other runs on alone.
    if (v < s.sizes.size() && (a >= adts.size() || vMs <= aMs)) {
      const uint8_t* unit = &s.video[vAt];
      // x264 without B pictures: an IDR slice makes a key picture.
      bool idr = false;
      for (size_t i = 0; i + 4 < s.sizes[v]; ++i) {
        // The three-byte pattern also matches inside a four-byte start code, so both forms are
        // found.
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == 5) idr = true;
      }
      f.frameType = idr ? TSQ_FRAME_I : TSQ_FRAME_P;
      f.timeStamp = vMs;
      f.frameNumber = number++;
      r = m.InputFrame(&f, unit, uint32_t(s.sizes[v]));
      vAt += s.sizes[v++];
    } else {
      f.frameType = TSQ_FRAME_AUDIO;
      f.timeStamp = aMs;
      r = m.InputFrame(&f, &s.audio[adts[a].first], uint32_t(adts[a].second));
      ++a;
    }
    ASSERT_EQ(r, TSQ_IE_OK);
    const Bytes out = Take(m);
    file.insert(file.end(), out.begin(), out.end());
  }
  ASSERT_TRUE(studio_test::WriteBytes(path, file));
}

class MpegMuxersTruth : public testing::TestWithParam<uint32_t> {};

TEST_P(MpegMuxersTruth, FfmpegCopiesOurStreamsBackByteForByte) {
  Sources s;
  ASSERT_TRUE(LoadSources(&s)) << "test media missing";
  studio_test::TempDir tmp;
  const std::string file = tmp.File(GetParam() == TSQ_FORMAT_PS ? "out.mpg" : "out.ts");
  if (GetParam() == TSQ_FORMAT_PS) {
    CPSMuxer m;
    MuxAll(m, GetParam(), s, file);
  } else {
    CTSMuxer m;
    MuxAll(m, GetParam(), s, file);
  }
  // A failed ASSERT inside MuxAll does not end this test; without this check ffmpeg would run on a
  // missing or partial file.
  if (HasFatalFailure()) return;
  const std::string h264 = tmp.File("back.264"), aac = tmp.File("back.aac");
  std::string errors;
  ASSERT_EQ(studio_test::RunFfmpeg({"-i", file, "-map", "0:v", "-c", "copy", "-f", "h264", h264, "-map", "0:a",
                                    "-c", "copy", "-f", "adts", aac},
                                   &errors),
            0)
      << errors;
  EXPECT_TRUE(studio_test::ReadBytes(h264) == s.video) << "H.264 back from ffmpeg's stream copy";
  EXPECT_TRUE(studio_test::ReadBytes(aac) == s.audio) << "AAC back from ffmpeg's stream copy";
  // The time of every video packet as written (40 ms steps from 0).
  std::string text;
  studio_test::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts",
                           "-of", "csv=p=0", file},
                          &text);
  std::vector<long> pts;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    if (eol > pos) pts.push_back(std::stol(text.substr(pos, eol - pos)));
    pos = eol + 1;
  }
  // The result of ffprobe is not looked at; if it failed, the count would not match here.
  ASSERT_EQ(pts.size(), s.sizes.size());
  // 40 ms at 90 ticks a millisecond is 3600, so picture 10 must read 36000. The comparison is
  // exact: no start offset is allowed in either format.
  for (size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(pts[i], long(i * 3600)) << "picture " << i;
  // Not a warning either: every stream the tables list carries data.
  EXPECT_EQ(tsqtest::FfmpegDecodeMessages(file, "warning"), "");
}

INSTANTIATE_TEST_SUITE_P(Formats, MpegMuxersTruth, testing::Values(TSQ_FORMAT_PS, TSQ_FORMAT_TS),
                         [](const testing::TestParamInfo<uint32_t>& i) {
                           return std::string(i.param == TSQ_FORMAT_PS ? "ProgramStream" : "TransportStream");
                         });

}  // namespace
