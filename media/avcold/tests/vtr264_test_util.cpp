/*
 * Turns x264 streams or hand-built pictures into camera packets, and wraps the decoder with the
 * memory it needs. ConvertX264 rewrites each slice header into one fixed shape, copies the slice
 * data behind it and groups the pictures in decode order; MakePacket then serialises each group
 * through PictureBytes. A stream that the conversion refuses gives an empty result and a message
 * in error. A Decoder owns the work memory and three output slots that successive Decode calls
 * share, so Slot must be read before the next call.
 */
#include "vtr264_test_util.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "avc/avc_bits.h"
#include "avc/avc_params.h"

namespace vtr264_test {

namespace {

void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

struct Slice {
  int type;  // 0 P, 1 B, 2 I
  bool idr;
  int order;
  int qp;
  bool noFilter;
  Bytes payload;
};

}  // namespace

// The header comes to 20 bytes, with the payload size in its last four; the payload follows
// without padding.
Bytes PictureBytes(const Picture& p) {
  Bytes b;
  Put16(b, p.type);
  Put16(b, p.check);
  Put32(b, p.secondFieldOffset);
  Put32(b, p.flags);
  b.push_back(static_cast<uint8_t>(p.qp));
  b.push_back(static_cast<uint8_t>(p.loopFilterMode));
  b.push_back(0);
  b.push_back(0);
  Put32(b, static_cast<uint32_t>(p.payload.size()));
  b.insert(b.end(), p.payload.begin(), p.payload.end());
  return b;
}

Packet MakePacket(const std::vector<Picture>& pictures) {
  Packet p;
  p.pictures = static_cast<int>(pictures.size());
  static const uint32_t kCodes[3] = {VTR264_FRAME_P, VTR264_FRAME_PB, VTR264_FRAME_PBB};
  p.frameCode = pictures.size() == 1 && pictures[0].type == VTR264_PIC_I ? VTR264_FRAME_I : kCodes[pictures.size() - 1];
  for (const Picture& pic : pictures) {
    const Bytes b = PictureBytes(pic);
    p.data.insert(p.data.end(), b.begin(), b.end());
  }
  return p;
}

std::vector<Packet> ConvertX264(const Bytes& annexB, std::string* error) {
  // Removing emulation bytes edits the NAL unit in place, so the work is done on a copy.
  Bytes stream = annexB;
  AvcSps sps{};
  AvcPps pps{};
  bool haveSps = false, havePps = false;
  std::vector<Slice> slices;
  size_t offset = 0;
  AvcNalUnit unit;
  int decodeIndex = 0;
  auto fail = [&](const std::string& why) {
    *error = why;
    return std::vector<Packet>{};
  };
  while (AvcNal_Next(stream.data(), stream.size(), &offset, &unit)) {
    const size_t n = NalBits_RemoveEmulationBytes(unit.nal, unit.length);
    NalBits b{};
    b.endBits = NalBits_PayloadEndBits(unit.nal + 1, n - 1);
    NalBits_Init(&b, unit.nal + 1, static_cast<uint32_t>(n - 1));
    if (unit.type == 7) {
      if (AvcSps_Parse(&b, &sps) != kAvcSpsOk) return fail("SPS");
      haveSps = true;
    } else if (unit.type == 8) {
      if (!haveSps || !AvcPps_Parse(&b, &sps, &pps)) return fail("PPS");
      // The slice data is copied without being parsed and the new header cannot announce these
      // features, so a stream that uses one is refused.
      if (pps.entropyCodingMode || pps.chromaQpIndexOffset || pps.weightedPred || pps.transform8x8Mode ||
          pps.numSliceGroups > 1 || pps.redundantPicCntPresent || pps.useScaling) {
        return fail("PPS feature");
      }
      havePps = true;
    } else if (unit.type == 1 || unit.type == 5) {
      if (!havePps || !sps.frameMbsOnly) return fail("slice before sets, or fields");
      Slice s{};
      // Each slice becomes one whole picture, so a slice that does not start at macroblock 0 is
      // refused.
      if (NalBits_ReadUE(&b) != 0) return fail("several slices");
      s.type = static_cast<int>(NalBits_ReadUE(&b) % 5);
      if (s.type > 2) return fail("SP/SI slice");
      NalBits_ReadUE(&b);  // pps id
      NalBits_ReadBits(&b, sps.log2MaxFrameNum);
      s.idr = unit.type == 5;
      if (s.idr) NalBits_ReadUE(&b);
      if (sps.pocType == 0) {
        // Picture order counts two per frame: an lsb of 8 gives order 4, which the new header
        // writes as 8 again in 14 bits.
        s.order = static_cast<int>(NalBits_ReadBits(&b, sps.log2MaxPocLsb)) / 2;
        if (pps.bottomFieldPicOrderPresent) NalBits_ReadSE(&b);
      } else if (sps.pocType == 2) {
        s.order = decodeIndex;
      } else {
        return fail("poc type 1");
      }
      if (s.type == 1) NalBits_ReadBit(&b);  // direct_spatial_mv_pred_flag
      if (s.type != 2) {
        if (NalBits_ReadBit(&b)) {
          // The override codes each count less one, so 0 means one reference; the defaults below
          // are compared as full counts.
          if (NalBits_ReadUE(&b) != 0) return fail("two references");
          if (s.type == 1 && NalBits_ReadUE(&b) != 0) return fail("two references");
        } else if (pps.numRefIdxDefault[0] != 1 || (s.type == 1 && pps.numRefIdxDefault[1] != 1)) {
          return fail("default references");
        }
        if (NalBits_ReadBit(&b)) return fail("list reordering");
        if (s.type == 1 && NalBits_ReadBit(&b)) return fail("list reordering");
      }
      if (unit.refIdc) {
        if (s.idr) {
          NalBits_ReadBits(&b, 2);
        } else if (NalBits_ReadBit(&b)) {
          return fail("memory management");
        }
      }
      // picInitQp is already the full value, as the two 26s cancel: 28 with a delta of 2 gives 30.
      // The new header codes that against 26, as 4.
      s.qp = 26 + pps.picInitQp - 26 + NalBits_ReadSE(&b);
      if (pps.deblockingControlPresent) {
        const uint32_t idc = NalBits_ReadUE(&b);
        // A picture without the loop filter goes without it in the camera
        // packet too (an I picture is always filtered there: only where the
        // filter changes nothing, at QP 15 and below, may it be off).
        if (idc == 1 && s.type == 2 && s.qp > 15) return fail("intra picture without the loop filter");
        s.noFilter = idc == 1;
        if (idc != 1 && (NalBits_ReadSE(&b) != 0 || NalBits_ReadSE(&b) != 0)) return fail("deblocking offsets");
      }
      // The slice header in the camera's fixed shape, then the slice data.
      BitWriter w;
      w.U(1, 1);
      w.Ue(static_cast<uint32_t>(s.type));
      w.U(1, 1);
      const bool cameraIdr = s.type == 2 && decodeIndex == 0;
      w.U(cameraIdr ? 0 : static_cast<uint32_t>(decodeIndex % 2047 + 1), 11);
      if (cameraIdr) w.Ue(0);
      w.U(static_cast<uint32_t>(2 * s.order) & 0x3FFF, 14);
      if (s.type == 1) w.U(0, 1);
      if (s.type != 2) w.U(0, 2);
      if (s.type == 1) {
        w.U(0, 1);
      } else {
        w.U(0, cameraIdr ? 2 : 1);
      }
      w.Se(s.qp - 26);
      const int32_t end = b.endBits;
      // The new header can differ in length from the old one, which shifts the data within its
      // bytes, so it moves bit by bit. pos counts from after the NAL header byte: 19 reads
      // unit.nal[3] shifted right by 4.
      for (int32_t pos = static_cast<int32_t>(b.pos); pos < end; ++pos) {
        w.Bit((unit.nal[1 + pos / 8] >> (7 - pos % 8)) & 1);
      }
      w.Trailing();
      s.payload = w.bytes();
      slices.push_back(std::move(s));
      ++decodeIndex;
    }
  }
  // A reference picture and the B pictures that follow it make one packet.
  std::vector<Packet> packets;
  std::vector<Picture> group;
  auto flush = [&] {
    if (!group.empty()) packets.push_back(MakePacket(group));
    group.clear();
  };
  for (const Slice& s : slices) {
    Picture p;
    p.type = s.type == 2 ? VTR264_PIC_I : s.type == 0 ? VTR264_PIC_P : VTR264_PIC_B;
    p.flags = s.type == 2 ? 0x15 : 0x05;
    p.qp = static_cast<int8_t>(s.qp);
    p.loopFilterMode = s.noFilter ? 7 : 2;
    p.payload = s.payload;
    if (s.type != 1) flush();
    if (s.type == 1 && group.empty()) {
      *error = "B picture without its reference";
      return {};
    }
    group.push_back(std::move(p));
    // Stops a fourth picture before MakePacket would index past kCodes.
    if (group.size() > 3) {
      *error = "more than two B pictures";
      return {};
    }
  }
  flush();
  return packets;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Decoder::Decoder(int width, int height, uint32_t interlace) : width_(width), height_(height), interlace_(interlace) {
  VTR264DEC_PARAM param{};
  param.width = width;
  param.height = height;
  param.interlace = &interlace_;
  createResult_ = VTR264DEC_GetMemSize(&param);
  // When the size query fails, no memory, handle or planes are set up.
  if (createResult_ != VTR264DEC_OK) return;
  block_.reset(new uint8_t[param.size]);
  param.memory = block_.get();
  createResult_ = VTR264DEC_Create(&param, &handle_);
  const size_t W = static_cast<size_t>((width + 15) & ~15);
  const size_t H = static_cast<size_t>((height + 15) & ~15);
  const size_t Hp = interlace ? H / 2 * 2 : H;
  planeSize_[0] = W * Hp;
  planeSize_[1] = planeSize_[2] = W * Hp / 4;
  for (int s = 0; s < 3; ++s) {
    for (int k = 0; k < 3; ++k) {
      storage_.emplace_back(new uint8_t[planeSize_[k] + 16]);
      uint8_t* raw = storage_.back().get();
      // Moves up to the next 16-byte boundary: an address ending in hex 5 skips 11 bytes, an
      // aligned one none. The skip is at most 15, within the 16 spare bytes.
      planes_[s][k] = raw + ((16 - (reinterpret_cast<uintptr_t>(raw) & 15)) & 15);
      std::memset(planes_[s][k], 0, planeSize_[k]);
    }
  }
}

int32_t Decoder::Decode(const Packet& p) { return Decode(p.data.data(), static_cast<int32_t>(p.data.size()), p.frameCode); }

int32_t Decoder::Decode(const uint8_t* data, int32_t length, uint32_t frameCode) {
  VTR264DEC_FRAME_INFO info{};
  info.frameCode = frameCode;
  VTR264DEC_IO io{};
  for (int s = 0; s < 3; ++s) {
    for (int k = 0; k < 3; ++k) io.slot[s][k] = planes_[s][k];
  }
  io.data = data;
  io.length = length;
  io.frameInfo = &info;
  const int32_t r = VTR264DEC_Decode(handle_, &io);
  pictures_ = info.pictures;
  return r;
}

// Reads each plane as packed rows of the picture width and leaves out the padding rows: at 176 x
// 136, luma gives 23936 of the 25344 bytes allocated.
Bytes Decoder::Slot(int s) const {
  Bytes out;
  const size_t luma = static_cast<size_t>(width_) * height_;
  const size_t chroma = static_cast<size_t>(width_ / 2) * (height_ / 2);
  out.insert(out.end(), planes_[s][0], planes_[s][0] + luma);
  out.insert(out.end(), planes_[s][1], planes_[s][1] + chroma);
  out.insert(out.end(), planes_[s][2], planes_[s][2] + chroma);
  return out;
}

}  // namespace vtr264_test
