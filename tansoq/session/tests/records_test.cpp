// Interface records: the code mapping and the completion rules every session
// applies to what a caller hands in.
#include <gtest/gtest.h>

#include <cstring>

#include "session/tsq_records.h"

namespace {

// Several internal codes share TSQ_E_OTHER (not ready, open file, resize), so a caller cannot tell
// them apart. The last row is a value outside the named codes and must land there too.
TEST(TsqRecords, InternalCodesMapOntoInterfaceCodes) {
  struct Case {
    uint32_t internal, external;
  } cases[] = {
      {TSQ_IE_OK, TSQ_OK},
      {TSQ_IE_BAD_ARG, TSQ_E_ARGUMENT},
      {TSQ_IE_MORE_DATA, TSQ_E_LAYOUT},
      {TSQ_IE_NO_MEMORY, TSQ_E_RESOURCES},
      {TSQ_IE_FULL, TSQ_E_BUFFER_FULL},
      {TSQ_IE_UNSUPPORTED, TSQ_E_UNSUPPORTED},
      {TSQ_IE_STREAM, TSQ_E_STREAM},
      {TSQ_IE_NOT_READY, TSQ_E_OTHER},
      {TSQ_IE_OPEN_FILE, TSQ_E_OTHER},
      {TSQ_IE_DEMUX, TSQ_E_DEMUX},
      {TSQ_IE_NO_DECODER, TSQ_E_DECODE},
      {TSQ_IE_RESIZE, TSQ_E_OTHER},
      {TSQ_IE_PROCESS, TSQ_E_ENCODE},
      {TSQ_IE_NO_MUXER, TSQ_E_MUX},
      {TSQ_IE_NO_SPACE, TSQ_E_NO_SPACE},
      {TSQ_IE_WRITE_DENIED, TSQ_E_WRITE_DENIED},
      {0x12345678, TSQ_E_OTHER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TsqMapInternalCode(c.internal), c.external) << std::hex << c.internal;
  }
}

// A null option is not an error: it yields mode 1 with quality 60.
TEST(TsqRecords, TargetOptionIsCheckedAndCapped) {
  TsqTargetOption out;
  ASSERT_EQ(TsqNormaliseTargetOption(nullptr, &out), TSQ_OK);
  EXPECT_EQ(out.mode, 1u);
  EXPECT_EQ(out.quality, 60u);

  // The range check comes before the cap: 80 and 100 are accepted and stored as 79, while 101 is
  // refused, not capped. In refused rows storedQuality is only a filler.
  struct Case {
    uint32_t mode, quality, result, storedQuality;
  } cases[] = {
      {0, 100, TSQ_OK, 79}, {0, 80, TSQ_OK, 79},       {1, 79, TSQ_OK, 79},
      {1, 1, TSQ_OK, 1},    {2, 50, TSQ_E_ARGUMENT, 0}, {1, 0, TSQ_E_ARGUMENT, 0},
      {0, 101, TSQ_E_ARGUMENT, 0},
  };
  for (const Case& c : cases) {
    TsqTargetOption in{};
    in.mode = c.mode;
    in.quality = c.quality;
    // Cleared for each row, so values left by an earlier row cannot satisfy the checks below.
    out = TsqTargetOption{};
    EXPECT_EQ(TsqNormaliseTargetOption(&in, &out), c.result) << c.mode << "/" << c.quality;
    if (c.result == TSQ_OK) {
      EXPECT_EQ(out.mode, c.mode);
      EXPECT_EQ(out.quality, c.storedQuality);
    }
  }
}

// videoCount stays 0 here, so folding must reach the entries whatever the count says. Both 811 and
// 813 become 812, and the H.264 entry beside them keeps its code.
TEST(TsqRecords, TargetAliasesAreFolded) {
  TsqMediaInfo t{};
  t.systemFormat = TSQ_FORMAT_MP4_B;
  t.video[0].codec = TSQ_VIDEO_RESERVED_811;
  t.video[1].codec = TSQ_VIDEO_RESERVED_813;
  t.video[2].codec = TSQ_VIDEO_H264;
  TsqNormaliseTargetCodes(&t);
  EXPECT_EQ(t.systemFormat, TSQ_FORMAT_MP4);
  EXPECT_EQ(t.video[0].codec, TSQ_VIDEO_RESERVED_812);
  EXPECT_EQ(t.video[1].codec, TSQ_VIDEO_RESERVED_812);
  EXPECT_EQ(t.video[2].codec, TSQ_VIDEO_H264);
  t.systemFormat = TSQ_FORMAT_RESERVED34;
  TsqNormaliseTargetCodes(&t);
  EXPECT_EQ(t.systemFormat, TSQ_FORMAT_RESERVED34);
}

TEST(TsqRecords, RawFrameRecordsAreChecked) {
  uint8_t pixels[16] = {};
  // Null data is accepted only with the end length; with real data, 16 bytes pass and 15 do not.
  struct Case {
    void* data;
    uint32_t length;
    uint32_t result;
    bool end;
  } cases[] = {
      {nullptr, TSQ_FRAME_END_LENGTH, TSQ_OK, true},
      {nullptr, 16, TSQ_E_ARGUMENT, false},
      {pixels, 15, TSQ_E_ARGUMENT, false},
      {pixels, 16, TSQ_OK, false},
  };
  for (const Case& c : cases) {
    TsqFrameData f{7, 40, c.length, c.data};
    // Starts as the opposite of the expected value, so the call must write the flag even when it
    // refuses the record.
    bool end = !c.end;
    EXPECT_EQ(TsqCheckFrameData(&f, &end), c.result) << c.length;
    EXPECT_EQ(end, c.end);
  }
}

TEST(TsqRecords, MediaHeaderHasItsFileLayout) {
  TsqMediaInfo t{};
  t.systemFormat = TSQ_FORMAT_MP4;
  t.videoCount = 1;
  t.video[0].codec = TSQ_VIDEO_H264;
  t.audioCount = 1;
  t.audio[0] = TsqAudioEntry{TSQ_AUDIO_AAC, 0, 1, 16, 44100, 64000};
  TsqMediaHeader h;
  TsqBuildMediaHeader(&t, &h);
  // Numbers are little-endian: 44100 is 0xAC44, stored as 44 AC 00 00, and 64000 is 0xFA00, stored
  // as 00 FA 00 00. Only 24 bytes are listed; the other 16 are zero and are compared as well.
  const uint8_t expected[40] = {'I', 'M', 'T', 'V', 0, 0, 0, 0,  5,    0,    0x00, 0x01, 0x01, 0x20,
                                1,   16,  0x44, 0xAC, 0, 0, 0x00, 0xFA, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(&h, expected, sizeof expected), 0);

  // The header and the audio entry still hold the AAC values, so the zeros below show that the
  // second build overwrites the old fields.
  t.audioCount = 0;  // the audio entry is then not read
  TsqBuildMediaHeader(&t, &h);
  EXPECT_EQ(h.audioCodec, 0);
  EXPECT_EQ(h.channels, 0);
  EXPECT_EQ(h.sampleRate, 0u);
  EXPECT_EQ(h.audioBitrate, 0u);
}

}  // namespace
