// The SVAC access-unit loop: the walk over a call's NAL units, the
// encryption and authentication flags, the dispatch to the parameter-set,
// slice, surveillance-extension and security-set parsers, then the picture
// written to the caller and the reference pictures rotated.
#include <cstring>

#include "avc/avc_bits.h"
#include "plat.h"
#include "svac/svac_internal.h"

namespace media {
namespace svac {

void InitSliceState(SvacDecContext* ctx) {
  // Column count of the creation size bounds every layer's columns.
  std::memset(ctx->topModes, 0xFF, static_cast<size_t>(ctx->W));
  std::memset(ctx->leftModes, 0xFF, sizeof(ctx->leftModes));
  std::memset(ctx->curModes, 0xFF, sizeof(ctx->curModes));
  ctx->leftChromaMode = -1;
  ctx->avail = 0;
  ctx->skipPending = -1;
  ctx->isB = 0;
}

media::Result ParseSurveillanceUnit(SvacDecContext* ctx, SVACDEC_SURVEILLANCE_INFO* info) {
  BitReader* br = &ctx->br;
  auto left = [br]() -> int64_t { return int64_t(br->count) - int64_t(br->pos); };
  for (;;) {
    const uint32_t kind = ReadBits(br, 8);
    if (kind == 0x80) return media::kOk;
    const int64_t need = (kind == 4) ? 72 : 40;
    if ((kind >= 1 && kind <= 4) && left() < need) {
      Plat_DebugLine("svac: ", "Error in bitstream of surveillance NAL.\n");
      return media::kErrStream;
    }
    if (kind < 1 || kind > 4) {
      Plat_DebugLine("svac: ", "Error in bitstream. Cant't decode surveillance NAL.\n");
      return media::kErrStream;
    }
    ReadBits(br, 8);
    ReadBits(br, 8);
    ReadBits(br, 16);
    if (kind == 1) {
      const int n = static_cast<int>(ReadBits(br, 4));
      ReadBits(br, 4);
      // Every entry must lie inside the unit.
      if (left() < int64_t(32) * n) {
        Plat_DebugLine("svac: ", "Error in bitstream of surveillance NAL.\n");
        return media::kErrStream;
      }
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < 4; ++j) info->entry[j][i] = static_cast<int32_t>(ReadBits(br, 8));
      info->entryCount = n;
    } else if (kind == 2) {
      const int groups = static_cast<int>(ReadBits(br, 4)) + 1;
      ReadBits(br, 4);
      for (int g = 0; g < groups; ++g) {
        if (left() < 8) {
          Plat_DebugLine("svac: ", "Error in bitstream of surveillance NAL.\n");
          return media::kErrStream;
        }
        const uint32_t n = ReadBits(br, 8);
        if (left() < int64_t(8) * n) {
          Plat_DebugLine("svac: ", "Error in bitstream of surveillance NAL.\n");
          return media::kErrStream;
        }
        SkipBits(br, 8 * n);
      }
    } else if (kind == 3) {
      const int n = static_cast<int>(ReadBits(br, 6));
      ReadBits(br, 2);
      for (int i = 0; i < n; ++i) {
        ReadBits(br, 4);
        ReadBits(br, 4);
        ReadBits(br, 8);
        ReadBits(br, 8);
      }
    } else {
      info->hour = static_cast<int32_t>(ReadBits(br, 5));
      info->minute = static_cast<int32_t>(ReadBits(br, 6));
      info->second = static_cast<int32_t>(ReadBits(br, 6));
      info->fraction = static_cast<int32_t>(ReadBits(br, 14));
      if (ReadBits(br, 1)) {
        info->year = static_cast<int32_t>(ReadBits(br, 7));
        info->month = static_cast<int32_t>(ReadBits(br, 4));
        info->day = static_cast<int32_t>(ReadBits(br, 5));
      }
      ReadBits(br, 8);
    }
    if (Overrun(*br)) {
      Plat_DebugLine("svac: ", "Error in bitstream of surveillance NAL.\n");
      return media::kErrStream;
    }
  }
}

media::Result ParseSecurityParams(SvacDecContext* ctx) {
  BitReader* br = &ctx->br;
  const uint32_t first = ReadBits(br, 1);
  const uint32_t second = ReadBits(br, 1);
  if (first) ReadBits(br, 4);
  if (second) {
    ReadBits(br, 4);
    ReadBits(br, 4);
    if (ReadBits(br, 4) > 0) {
      ReadBits(br, 8);
      ReadBits(br, 8);
    }
  }
  return Overrun(*br) ? media::kErrStream : media::kOk;
}

media::Result DecodeAccessUnit(SvacDecContext* ctx, uint8_t* data, int32_t length, SVACDEC_IO* io,
                               SVACDEC_SURVEILLANCE_INFO* info) {
  // The units' emulation-prevention bytes are removed in place, in the
  // caller's buffer.
  PictureStore& cur = ctx->store[ctx->cur];
  cur.refUsage = 0;
  cur.decoded = 0;
  cur.padded = 0;
  cur.baseDecoded = 0;
  cur.basePadded = 0;
  ctx->endAddr[0] = ctx->endAddr[1] = 0;
  ctx->regionIndex = 0;
  ctx->activeSps = nullptr;
  ctx->missingTable = 0;
  ctx->isB = 0;
  int resultFlag = 0;
  ctx->lastSliceResult = media::kNoPicture;

  // The units, found with the media layer's start-code scanner.
  size_t scan = 0;
  AvcNalUnit found;
  while (AvcNal_Next(data, static_cast<size_t>(length), &scan, &found)) {
    uint8_t* unit = found.nal;  // the header byte
    const uint32_t unitLen = static_cast<uint32_t>(found.length);
    const uint8_t header = unit[0];
    const int type = (header >> 2) & 15;
    const bool encrypted = (header >> 1) & 1;
    const bool authenticated = header & 1;

    uint32_t start = 1;  // behind the header
    uint32_t end = unitLen;
    uint32_t authBytes = 0;
    if (authenticated) {
      // The payload runs from after the length byte L to before the L + 2
      // bytes of authentication data, which end with 0x80 once the unit's
      // trailing zero bytes are dropped.
      while (end > start + 1 && unit[end - 1] == 0) --end;
      const uint32_t L = unitLen > 1 ? unit[1] : 0;
      if (end <= start + 1 || unit[end - 1] != 0x80 || end < start + 1 + L + 2) {
        Plat_DebugLine("svac: ", "error authentication data\n");
        continue;
      }
      start += 1;
      authBytes = L + 2;
    }
    if (encrypted) {
      Plat_DebugLine("svac: ", "encrypted stream\n");
      continue;
    }
    const bool parsed = (type >= 1 && type <= 5) || (type >= 7 && type <= 9);
    if (parsed) {
      const uint32_t bodyLen = end - start;
      const uint32_t removed = RemoveEmulationPrevention(unit + start, bodyLen);
      const uint32_t kept = bodyLen - removed;
      if (kept < authBytes) {
        Plat_DebugLine("svac: ", "error authentication data\n");
        continue;
      }
      InitBitReader(&ctx->br, unit + start, kept - authBytes);
    }
    switch (type) {
      case 1:
      case 2:
      case 3:
      case 4: {
        if (type == 2 || type == 4) ctx->seenIdr = 1;
        if (!ctx->seenIdr) return media::kErrStream;
        if (type >= 3 && !ctx->scalableWord) return media::kErrLayer;
        ctx->nalType = type;
        ctx->layer = type >= 3 ? 1 : 0;
        InitSliceState(ctx);
        const media::Result r = DecodeSlice(ctx);
        ctx->lastSliceResult = r;
        if (r == media::kOk) {
          PictureStore& s = ctx->store[ctx->cur];
          // A two-layer picture is a reference of each layer once that
          // layer is complete.
          (ctx->scalable && ctx->layer == 0 ? s.baseDecoded : s.decoded) |= ctx->field ? (ctx->bottom ? 2 : 1) : 3;
          DeblockPicture(ctx);
          PadCurrentColumns(ctx);
          if (type <= 2 && ctx->scalable)
            ctx->decodedMbs = 0;
          else if (type >= 3 && ctx->field && !ctx->bottom)
            ctx->decodedMbs = 0;
        }
        break;
      }
      case 5:
        if (ParseSurveillanceUnit(ctx, info) != media::kOk) {
          Plat_DebugLine("svac: ", "Error sec header.However the picture can be displayed.\n");
          if (resultFlag == 0) resultFlag = 2;
        }
        if (media::Failed(ctx->lastSliceResult)) resultFlag = 1;
        break;
      case 7:
        if (ParseSps(ctx) != media::kOk) {
          Plat_DebugLine("svac: ", "error sequence header\n");
          resultFlag = 1;
        }
        break;
      case 8:
        if (ParsePps(ctx) != media::kOk) {
          Plat_DebugLine("svac: ", "error pps header\n");
          resultFlag = 1;
        }
        break;
      case 9:
        if (ParseSecurityParams(ctx) != media::kOk) {
          Plat_DebugLine("svac: ", "error sec header\n");
          resultFlag = 1;
        }
        break;
      default:
        if (media::Failed(ctx->lastSliceResult)) resultFlag = 1;
        break;
    }
  }

  if (!ctx->activeSps) return media::kErrUnsupported;
  // A picture that needed a coding table this decoder lacks is not one:
  // nothing is written and the references stay as they were.
  if (ctx->missingTable) return media::kErrUnsupported;
  // A picture left incomplete keeps the filtering of what was decoded.
  DeblockPicture(ctx);
  OutputPicture(ctx, io);
  int32_t rows = ctx->mbRows;
  if (ctx->field && ctx->scalable) rows /= 2;
  if (ctx->decodedMbs != ctx->mbCols * rows) resultFlag = 1;
  if (!ctx->isB) {
    const int done = ctx->cur;
    ctx->cur = ctx->older;
    ctx->older = ctx->newer;
    ctx->newer = done;
  }
  return resultFlag == 1 ? media::kErrStream : media::kOk;
}

}  // namespace svac
}  // namespace media
