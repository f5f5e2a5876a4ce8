// SVAC access units for the facade's and the sessions' tests, made with the
// decoder tests' stream writer in the arithmetic-coding mode: IDR pictures of
// intra macroblocks whose luma and chroma carry a level that changes with the
// macroblock and the picture (so pictures differ from each other), and P
// pictures of skipped macroblocks. Frames, or field pairs when the sequence
// is not frame-only.
#ifndef GORVEL_CORE_TESTS_SVAC_TEST_STREAM_H
#define GORVEL_CORE_TESTS_SVAC_TEST_STREAM_H

#include <cstdint>
#include <vector>

#include "svac/tests/svac_aec_writer.h"
#include "svac/tests/svac_stream_writer.h"

namespace svac_stream {

struct Sequence {
  int widthMbs = 4, heightMbs = 2;
  int frameOnly = 1;
  int scalable = 0;
  int grey = 0;       // luma only (the decoder writes grey chroma)
  int frameRate = 0;  // with a rate, the header carries timing
};

inline svac_test::Sps SpsOf(const Sequence& q) {
  svac_test::Sps s;
  s.widthMbs = q.widthMbs;
  s.heightMbs = q.heightMbs;
  s.frameOnly = q.frameOnly;
  s.scalable = q.scalable;
  s.chromaFormat = q.grey ? 0 : 1;
  if (q.frameRate) {
    s.vui = 1;
    s.timing = 1;
    s.unitsInTick = 1;
    s.timeScale = static_cast<uint32_t>(q.frameRate);
  }
  return s;
}

inline svac_test::Pps PpsOf() {
  svac_test::Pps p;
  p.entropy = 1;
  p.initQp = 28;
  return p;
}

// The sequence header unit alone (start code, NAL header, payload).
inline std::vector<uint8_t> SequenceHeader(const Sequence& q) { return svac_test::Nal(7, svac_test::SpsPayload(SpsOf(q))); }

// One slice (a frame, or one field) of the picture.
inline std::vector<uint8_t> Slice(const Sequence& q, bool idr, int frameNum, int field, int bottom, int seed) {
  using svac_test::MbSpec;
  const svac_test::Sps sps = SpsOf(q);
  const svac_test::Pps pps = PpsOf();
  svac_test::SliceHeader sh;
  sh.idr = idr ? 1 : 0;
  sh.frameNum = frameNum;
  sh.field = field;
  sh.bottom = bottom;
  sh.sliceType = idr ? 2 : 0;
  svac_test::BitWriter w;
  svac_test::WriteSliceHeader(&w, sh, sps, pps);
  w.AlignZero();
  const bool intraSlice = sh.sliceType == 2;
  // A P slice, and the bottom field of an I picture, code skip runs.
  const bool pLoop = !intraSlice || (field && bottom);
  const int rows = field ? q.heightMbs / 2 : q.heightMbs;
  const int count = q.widthMbs * rows;
  svac_test::AecMbWriter mw(q.widthMbs, rows, field != 0, q.grey ? 0 : 1);
  for (int i = 0; i < count; ++i) {
    mw.At(i % q.widthMbs, i / q.widthMbs);
    MbSpec mb;
    if (idr) {
      mb.kind = MbSpec::kIntra;
      mb.intraType = 1;
      mb.chroma = 0;
      mb.cbpCode = q.grey ? 0x0F : 0x3F;
      const int level = ((i * 7 + seed * 5) % 13) - 6;
      for (int b = 0; b < 4; ++b) mb.blocks.push_back({b, {{level + b + (level + b >= 0 ? 1 : 0), 0}}});
      if (!q.grey) mb.blocks.push_back({4, {{(i + seed) % 5 + 1, 0}}});
      if (!q.grey) mb.blocks.push_back({5, {{-((i * 3 + seed) % 4 + 1), 0}}});
    } else {
      mb.kind = MbSpec::kSkip;
    }
    if (pLoop) {
      if (mb.kind == MbSpec::kSkip) {
        // One run of every macroblock of the slice, written at the first.
        if (i == 0) mw.SkipRun(count);
      } else {
        mw.SkipRun(0);
        mw.MbType(4 + (mb.intraType ? 1 : 0));
      }
    } else {
      mw.MbType(4 + (mb.intraType ? 1 : 0));
    }
    // An intra macroblock of an I picture's bottom field gives its type once
    // more.
    if (intraSlice && pLoop) mw.MbType(4 + (mb.intraType ? 1 : 0));
    mw.Write(mb, false, 1);
    mw.EndOfSlice(i + 1 == count);
  }
  w.Append(mw.encoder().Finish());
  w.Trailing();
  return svac_test::Nal(idr ? 2 : 1, w.bytes());
}

// Picture n of a stream whose IDR pictures come every gop pictures: an IDR
// unit brings the sequence and picture headers.
inline std::vector<uint8_t> AccessUnit(const Sequence& q, int n, int gop) {
  const bool idr = n % gop == 0;
  std::vector<uint8_t> au;
  if (idr) {
    au = SequenceHeader(q);
    svac_test::Append(&au, svac_test::Nal(8, svac_test::PpsPayload(PpsOf(), SpsOf(q))));
  }
  const int frameNum = (n % gop) & 0xFF;
  if (q.frameOnly) {
    svac_test::Append(&au, Slice(q, idr, frameNum, 0, 0, n));
  } else {
    svac_test::Append(&au, Slice(q, idr, frameNum, 1, 0, n));
    svac_test::Append(&au, Slice(q, idr, frameNum, 1, 1, n));
  }
  return au;
}

}  // namespace svac_stream

#endif  // GORVEL_CORE_TESTS_SVAC_TEST_STREAM_H
