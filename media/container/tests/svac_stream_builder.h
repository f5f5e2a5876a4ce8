// SVAC access units, and program streams that carry them, for the tests of
// the decoder facade, the sessions and the engine, made with the decoder
// tests' stream writer in the arithmetic-coding mode: IDR pictures of intra
// macroblocks whose luma and chroma carry a level that changes with the
// macroblock and the picture, and P pictures of skipped macroblocks. Frames,
// or field pairs when the sequence is not frame-only.
#ifndef MEDIA_CONTAINER_TESTS_SVAC_STREAM_BUILDER_H
#define MEDIA_CONTAINER_TESTS_SVAC_STREAM_BUILDER_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/private_descriptors.h"
#include "svac/tests/svac_aec_writer.h"
#include "svac/tests/svac_stream_writer.h"
#include "svacdec.h"

namespace svac_stream {

struct Sequence {
  int widthMbs = 4, heightMbs = 2;
  int frameOnly = 1;
  int scalable = 0;
  int grey = 0;       // luma only (the decoder writes grey chroma)
  int frameRate = 0;  // with a rate, the header carries timing (the times step 90000 / rate)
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
    // Values without runs of zero bits: the stream-header parser reads the
    // header as it stands, with any emulation-prevention byte in it.
    s.unitsInTick = 0x01010101u;
    s.timeScale = static_cast<uint32_t>(q.frameRate) * 0x01010101u;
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

// PES packets of stream id of the bytes, each behind a pack header; the
// first carries the PTS when stamped.
inline void AppendPes(uint8_t id, const std::vector<uint8_t>& bytes, bool stamped, int64_t pts,
                      std::vector<uint8_t>* out) {
  static const uint8_t kPack[14] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
  constexpr size_t kMaxPayload = 60000;
  for (size_t at = 0; at < bytes.size();) {
    const bool stamp = stamped && at == 0;
    const size_t n = std::min(kMaxPayload, bytes.size() - at);
    out->insert(out->end(), kPack, kPack + 14);
    const size_t length = n + 3 + (stamp ? 5 : 0);
    const uint8_t header[9] = {0x00, 0x00, 0x01, id, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                               static_cast<uint8_t>(at == 0 ? 0x84 : 0x80), static_cast<uint8_t>(stamp ? 0x80 : 0x00),
                               static_cast<uint8_t>(stamp ? 5 : 0)};
    out->insert(out->end(), header, header + 9);
    if (stamp) {
      out->push_back(static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
      out->push_back(static_cast<uint8_t>(pts >> 22));
      out->push_back(static_cast<uint8_t>(0x01 | ((pts >> 14) & 0xFE)));
      out->push_back(static_cast<uint8_t>(pts >> 7));
      out->push_back(static_cast<uint8_t>(0x01 | ((pts << 1) & 0xFE)));
    }
    out->insert(out->end(), bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n));
    at += n;
  }
}

// A program stream whose map names its video (stream id 0xE0) as SVAC
// (stream type 0x80): the first pictures of the sequence, an IDR picture
// every gop, each access unit in PES packets of its own, times from 90000 on
// in steps of the sequence's frame rate (25 a second without one). With
// sound (an MPEG audio stream, stream id 0xC0, type 0x03, beginning at the
// first picture's time), its bytes are spread in even pieces behind the
// pictures, the first piece stamped.
inline std::vector<uint8_t> ProgramStream(const Sequence& q, int pictures, int gop,
                                          const std::vector<uint8_t>& sound = {}) {
  std::vector<uint8_t> ps = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
  // The map: no program descriptors, the entries {0x80, 0xE0} and
  // {0x03, 0xC0}, its CRC.
  std::vector<uint8_t> map = {0x00, 0x00, 0x01, 0xBC, 0x00, 0x00, 0xE0, 0xFF, 0x00, 0x00,
                              0x00, 0x04, 0x80, 0xE0, 0x00, 0x00};
  if (!sound.empty()) {
    map[11] = 8;
    map.insert(map.end(), {0x03, 0xC0, 0x00, 0x00});
  }
  map[5] = static_cast<uint8_t>(map.size() - 6 + 4);
  const uint32_t crc = formats::MpegCrc32(map.data(), map.size());
  for (int k = 3; k >= 0; --k) map.push_back(static_cast<uint8_t>(crc >> (8 * k)));
  ps.insert(ps.end(), map.begin(), map.end());
  const int64_t ticks = 90000 / (q.frameRate ? q.frameRate : 25);
  const size_t piece = (sound.size() + static_cast<size_t>(pictures) - 1) / static_cast<size_t>(pictures);
  for (int n = 0; n < pictures; ++n) {
    AppendPes(0xE0, AccessUnit(q, n, gop), true, 90000 + n * ticks, &ps);
    const size_t from = std::min(sound.size(), piece * static_cast<size_t>(n));
    const size_t to = std::min(sound.size(), from + piece);
    if (to > from) AppendPes(0xC0, std::vector<uint8_t>(sound.begin() + static_cast<long>(from),
                                                        sound.begin() + static_cast<long>(to)), n == 0, 90000, &ps);
  }
  static const uint8_t kEnd[4] = {0x00, 0x00, 0x01, 0xB9};
  ps.insert(ps.end(), kEnd, kEnd + 4);
  return ps;
}

// ------------------------------------------------------------------------
// The decoder's own pictures, as references

// A 64-byte aligned picture buffer of the facade's layout.
struct PictureBuffer {
  explicit PictureBuffer(int32_t width, int32_t height)
      : size(width * height * 3 / 2), bytes(static_cast<size_t>(size) + 64, 0x5A) {
    data = bytes.data() + (64 - reinterpret_cast<uintptr_t>(bytes.data()) % 64) % 64;
  }
  int32_t size;
  std::vector<uint8_t> bytes;
  uint8_t* data;
};

// The decoder's own pictures of the units (planes Y, Cb, Cr packed one after
// the other, width x height as the decoder wrote them), with the field flag.
struct Reference {
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<int32_t> fieldFlags;
};

inline Reference DecodeDirectly(const std::vector<std::vector<uint8_t>>& units, int32_t width, int32_t height,
                         int32_t scalable = 0) {
  Reference ref;
  SVACDEC_PARAM p{nullptr, 0, width, height, &scalable};
  if (SVACDEC_GetMemSize(&p) != SVACDEC_OK) return ref;
  std::vector<uint8_t> block(p.size + 64);
  p.memory = block.data();
  SvacDecContext* handle = nullptr;
  SVACDEC_Create(&p, &handle);
  if (!handle) return ref;
  PictureBuffer out(width, height);
  const size_t luma = size_t(width) * height;
  for (const auto& u : units) {
    std::vector<uint8_t> copy(u);
    int32_t fieldFlag = -1;
    SVACDEC_SURVEILLANCE_INFO info{};
    SVACDEC_IO io{};
    // Planes 16-byte aligned: Cb and Cr after the luma, each rounded up.
    io.plane[0][0] = out.data;
    io.plane[0][1] = out.data + (luma + 15) / 16 * 16;
    io.plane[0][2] = io.plane[0][1] + (luma / 4 + 15) / 16 * 16;
    io.data = copy.data();
    io.length = static_cast<int32_t>(copy.size());
    io.fieldFlag = &fieldFlag;
    if (SVACDEC_Decode(handle, &io, &info) != SVACDEC_OK) return ref;
    std::vector<uint8_t> picture(io.plane[0][0], io.plane[0][0] + luma);
    picture.insert(picture.end(), io.plane[0][1], io.plane[0][1] + luma / 4);
    picture.insert(picture.end(), io.plane[0][2], io.plane[0][2] + luma / 4);
    ref.pictures.push_back(picture);
    ref.fieldFlags.push_back(fieldFlag);
  }
  return ref;
}

// The visible frame of a decoder picture: the first rows of each plane, the
// two fields' rows alternating when it holds a field pair.
inline std::vector<uint8_t> Visible(const std::vector<uint8_t>& picture, int32_t width, int32_t height, int32_t rows,
                             bool fieldPair) {
  std::vector<uint8_t> out;
  const size_t luma = size_t(width) * height;
  const struct {
    size_t offset;
    int32_t pitch, rows, keep;
  } planes[3] = {{0, width, height, rows}, {luma, width / 2, height / 2, rows / 2}, {luma * 5 / 4, width / 2, height / 2, rows / 2}};
  for (const auto& p : planes) {
    for (int32_t r = 0; r < p.keep; ++r) {
      const int32_t from = fieldPair ? (r & 1) * (p.rows / 2) + (r >> 1) : r;
      const uint8_t* row = picture.data() + p.offset + size_t(from) * p.pitch;
      out.insert(out.end(), row, row + p.pitch);
    }
  }
  return out;
}

}  // namespace svac_stream

#endif  // MEDIA_CONTAINER_TESTS_SVAC_STREAM_BUILDER_H
