// The SVAC decoder's interface: memory size, creation inside the caller's
// block (the arena and its areas), decoding of an access unit and the size
// read from a sequence parameter set.
#include <cstring>

#include "plat.h"
#include "svac/svac_internal.h"
#include "svac/svac_tables.h"

using media::svac::SvacArena;

namespace media {
namespace svac {

namespace {

// Answers the four calls of the decoder's C interface without allocating memory. The size query
// adds up the context, the working areas and three picture stores for a creation size. Creation
// zeroes the caller's block, places the context at its first 64-byte boundary and carves the rest
// from an arena with the same size functions, so the two must stay in step. Decoding checks its
// arguments and hands the access unit on, while the stream query parses a sequence parameter set
// with no context at all. Internal results become exported codes in a single function.
constexpr uint64_t kNotionalCapacity = uint64_t(1) << 30;
// Covers what TotalBytes does not count: up to 63 bytes lost aligning the context, and the spare
// byte ArenaAlloc needs because it refuses a request that ends exactly at capacity.
constexpr uint64_t kSlack = 1024;

inline uint64_t Align64(uint64_t v) { return (v + 63u) & ~uint64_t(63); }
inline int32_t Align16(int32_t v) { return (v + 15) & ~15; }

constexpr uint64_t kContextBytes = (sizeof(SvacDecContext) + 63u) & ~uint64_t(63);

void NullParam() { Plat_DebugLine("svac: ", "ERROR! there is a null input param!\n"); }

bool SizeInRange(int32_t width, int32_t height) {
  return width >= 1 && height >= 1 && width <= SVACDEC_MAX_DIMENSION && height <= SVACDEC_MAX_DIMENSION;
}

// The areas in carving order, for a W x H (16-aligned) creation size.
enum Area {
  // The order fixes each area's place in the block. A new area goes before kAreaCount and needs a
  // size in AreaSizes and a pointer in AllocBuffers; without the size, both the total and the
  // carving would read an unset entry.
  kDeblockColumns, kMotionAbove0, kMotionAbove1, kMbColumns, kLumaAbove, kChromaAbove, kWork0, kMotion, kIntraFlags,
  kWork1, kWork2, kChromaResidual, kModels, kAecRecords, kRoiMap, kDeblockRecords, kAreaCount
};

// Expects W and H already 16-aligned. C is the number of macroblock columns and M the number of
// macroblocks: 1920 x 1088 gives C = 120 and M = 120 * 68 = 8160.
void AreaSizes(uint64_t W, uint64_t H, uint64_t sizes[kAreaCount]) {
  const uint64_t C = W / 16, M = C * (H / 16);
  sizes[kDeblockColumns] = C;
  sizes[kMotionAbove0] = 24 * C + 12;
  sizes[kMotionAbove1] = 24 * C + 12;
  sizes[kMbColumns] = W;
  sizes[kLumaAbove] = W + 16;
  sizes[kChromaAbove] = 20 * C;
  sizes[kWork0] = 256;
  sizes[kMotion] = 48 * M;
  sizes[kIntraFlags] = M;
  sizes[kWork1] = 256;
  sizes[kWork2] = 256;
  sizes[kChromaResidual] = 256;
  // Equals kAecModels records of sizeof(AecModel) bytes, 332 * 12; a change to either must be
  // carried over here.
  sizes[kModels] = 3984;
  // 84 bytes are the kAecRecWords (21) 32-bit words of one macroblock.
  sizes[kAecRecords] = 84 * M;
  // The division comes before the factor 4, so the area holds whole 32-bit entries: M = 8160 gives
  // 15300 entries, 61200 bytes.
  sizes[kRoiMap] = 4 * ((15 * M) / 8);
  sizes[kDeblockRecords] = sizeof(DeblockRecord) * M;
}

// Bytes of one picture store's planes.
void StoreSizes(uint64_t W, uint64_t H, bool scalable, uint64_t planes[4]) {
  // The W + 64 factor matches the stride set in InitContext. For 1920 x 1088 this is 1984 * 1168 =
  // 2317312 bytes, and half as much for chroma.
  planes[0] = (W + 64) * (H + 80);
  planes[1] = planes[0] / 2;
  // The same as (2W + 64) * (2H + 80). A zero size marks a plane that does not exist; TotalBytes
  // and AllocBuffers both skip it.
  planes[2] = scalable ? 4 * (W + 32) * (H + 40) : 0;
  planes[3] = planes[2] / 2;
}

// The block's bytes for a creation size, everything counted in 64 bits.
uint64_t TotalBytes(int32_t width, int32_t height, bool scalable) {
  const uint64_t W = static_cast<uint64_t>(Align16(width)), H = static_cast<uint64_t>(Align16(height));
  uint64_t sizes[kAreaCount];
  AreaSizes(W, H, sizes);
  uint64_t total = kContextBytes;
  for (uint64_t s : sizes) total += Align64(s);
  uint64_t planes[4];
  StoreSizes(W, H, scalable, planes);
  for (int i = 0; i < 3; ++i)
    for (uint64_t p : planes)
      if (p) total += Align64(p);
  return total;
}

}  // namespace

// A bump allocator with no way to free. The offset advances even when the request fails, so later
// requests fail too. Returned pointers are 64-byte aligned only because AllocBuffers starts at an
// aligned address and each size is rounded up to 64.
void* ArenaAlloc(SvacArena* arena, uint64_t size) {
  if (!arena->base) return nullptr;
  const uint64_t start = arena->used;
  arena->used += Align64(size);
  if (arena->used >= arena->capacity) return nullptr;
  return arena->base + start;
}

// Needs W, H and scalableWord from InitContext, and arena.capacity, to be set beforehand. On
// failure the context may be left partly filled, and Create then wipes the block.
media::Result AllocBuffers(SvacDecContext* ctx, uint8_t* block) {
  SvacArena* a = &ctx->arena;
  a->base = block;
  // Used and capacity both count from the block's first byte.
  a->used = static_cast<uint64_t>(reinterpret_cast<uint8_t*>(ctx) - block) + kContextBytes;
  uint64_t sizes[kAreaCount];
  AreaSizes(static_cast<uint64_t>(ctx->W), static_cast<uint64_t>(ctx->H), sizes);
  void* p[kAreaCount];
  for (int i = 0; i < kAreaCount; ++i) {
    p[i] = ArenaAlloc(a, sizes[i]);
    if (!p[i]) return media::kErrMemory;
  }
  ctx->deblockColumns = static_cast<uint8_t*>(p[kDeblockColumns]);
  ctx->motionAbove[0] = static_cast<uint8_t*>(p[kMotionAbove0]);
  ctx->motionAbove[1] = static_cast<uint8_t*>(p[kMotionAbove1]);
  ctx->mbColumnArea = static_cast<uint8_t*>(p[kMbColumns]);
  // Shares its memory with mbColumnArea: the area has 16 bytes per macroblock column, of which the
  // modes take 4 per column from the start.
  ctx->topModes = reinterpret_cast<int8_t*>(p[kMbColumns]);
  ctx->lumaAbove = static_cast<uint8_t*>(p[kLumaAbove]);
  ctx->chromaAbove = static_cast<uint8_t*>(p[kChromaAbove]);
  ctx->work[0] = static_cast<uint8_t*>(p[kWork0]);
  ctx->motion = static_cast<uint8_t*>(p[kMotion]);
  ctx->intraFlags = static_cast<uint8_t*>(p[kIntraFlags]);
  ctx->work[1] = static_cast<uint8_t*>(p[kWork1]);
  ctx->work[2] = static_cast<uint8_t*>(p[kWork2]);
  ctx->chromaResidual = static_cast<int16_t*>(p[kChromaResidual]);
  ctx->models = static_cast<AecModel*>(p[kModels]);
  ctx->aecRecords = static_cast<int32_t*>(p[kAecRecords]);
  ctx->roiMap = static_cast<int32_t*>(p[kRoiMap]);
  ctx->roiMapEntries = static_cast<int32_t>(sizes[kRoiMap] / 4);
  ctx->deblockRecords = static_cast<DeblockRecord*>(p[kDeblockRecords]);

  // The three picture stores.
  uint64_t planes[4];
  StoreSizes(static_cast<uint64_t>(ctx->W), static_cast<uint64_t>(ctx->H), ctx->scalableWord != 0, planes);
  for (int s = 0; s < 3; ++s) {
    uint8_t* q[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int i = 0; i < 4; ++i) {
      if (!planes[i]) continue;
      q[i] = static_cast<uint8_t*>(ArenaAlloc(a, planes[i]));
      if (!q[i]) return media::kErrMemory;
    }
    ctx->store[s].luma = q[0];
    ctx->store[s].chroma = q[1];
    ctx->store[s].enhLuma = q[2];
    ctx->store[s].enhChroma = q[3];
  }
  for (int l = 0; l < 2; ++l)
    for (int e = 0; e < 4; ++e) {
      // Every entry of both lists starts on store 1, the one InitContext names as newer, so the
      // luma and chroma pointers are not null before references are set up.
      ctx->refList[l][e][0] = ctx->store[1].luma;
      ctx->refList[l][e][1] = ctx->store[1].chroma;
      ctx->refList[l][e][2] = ctx->store[1].enhLuma;
      ctx->refList[l][e][3] = ctx->store[1].enhChroma;
    }
  return media::kOk;
}

// Sets only the fields whose start value matters or is not zero, and relies on Create having
// cleared the block for the others.
void InitContext(SvacDecContext* ctx, int32_t width, int32_t height, int32_t scalable) {
  ctx->width = width;
  ctx->height = height;
  ctx->W = Align16(width);
  ctx->H = Align16(height);
  ctx->scalableWord = scalable ? 1 : 0;
  // With two layers the creation size is that of the enhancement layer and the base layer is half
  // of it each way. ParseSps accepts only sets whose size equals baseW x baseH.
  ctx->baseW = scalable ? ctx->W / 2 : ctx->W;
  ctx->baseH = scalable ? ctx->H / 2 : ctx->H;
  ctx->curW = ctx->W;
  ctx->curH = ctx->H;
  ctx->stride = ctx->W + 64;
  ctx->mbCols = ctx->W / 16;
  ctx->mbRows = ctx->H / 16;
  ctx->mbCount = ctx->mbCols * ctx->mbRows;
  // Filling with 0xFF makes every stored id -1, which no parsed set can carry, as ids are 0 or
  // above.
  std::memset(ctx->sps, 0xFF, sizeof(ctx->sps));
  std::memset(ctx->pps, 0xFF, sizeof(ctx->pps));
  ctx->spsCount = ctx->spsNext = ctx->ppsCount = ctx->ppsNext = 0;
  ctx->cur = 0;
  ctx->newer = 1;
  ctx->older = 2;
  ctx->lastSliceResult = media::kNoPicture;
  ctx->vlc = &kBuiltinVlcTables;
}

// Null goes back to the built-in tables. Only the pointer is kept, so a caller's set must outlive
// its use by the context.
void SetVlcTables(SvacDecContext* ctx, const VlcTableSet* tables) { ctx->vlc = tables ? tables : &kBuiltinVlcTables; }

void SetMacroblockHook(SvacDecContext* ctx, MbHook hook, void* user) {
  ctx->mbHook = hook;
  ctx->mbHookUser = user;
}

}  // namespace svac
}  // namespace media

using namespace media::svac;

namespace {

media::Result GetMemSize(SVACDEC_PARAM* param) {
  if (!param) {
    NullParam();
    return media::kErrArgument;
  }
  if (!SizeInRange(param->width, param->height)) return media::kErrRange;
  const bool scalable = param->scalable && *param->scalable != 0;
  const uint64_t total = TotalBytes(param->width, param->height, scalable);
  // This limit also keeps the total plus slack within the 32-bit size field. On any failure
  // param->size is left as it was.
  if (total >= kNotionalCapacity) {
    Plat_DebugLine("svac: ", "error: init buffer failed.\n");
    return media::kErrMemory;
  }
  param->size = static_cast<uint32_t>(total + kSlack);
  return media::kOk;
}

// Expects memory and size to describe the block GetMemSize asked for, with the same dimensions and
// scalable setting. The context lives inside that block, so the caller must keep it in place while
// the handle is in use.
media::Result Create(SVACDEC_PARAM* param, SvacDecContext** handle) {
  if (!param || !handle) {
    NullParam();
    return media::kErrArgument;
  }
  *handle = nullptr;
  if (!param->memory) return media::kErrArgument;
  if (!SizeInRange(param->width, param->height)) return media::kErrRange;
  // Clears size bytes before any check against the needed amount, so size must not exceed the real
  // block.
  std::memset(param->memory, 0, param->size);
  const uintptr_t addr = reinterpret_cast<uintptr_t>(param->memory);
  // Distance to the next 64-byte boundary: an address ending in 0x10 gives 48, an aligned one 0.
  const uint64_t offset = ((addr + 63u) & ~uintptr_t(63)) - addr;
  if (uint64_t(param->size) < offset + kContextBytes) {
    Plat_DebugLine("svac: ", "ERROR: could not init decoder buffers!\n");
    return media::kErrMemory;
  }
  // No constructor runs here: fields start from the cleared bytes, not from initialisers in the
  // header such as bitsLeft = -1.
  SvacDecContext* ctx = reinterpret_cast<SvacDecContext*>(param->memory + offset);
  ctx->arena.capacity = param->size;
  const int32_t scalable = (param->scalable && *param->scalable) ? 1 : 0;
  InitContext(ctx, param->width, param->height, scalable);
  if (AllocBuffers(ctx, param->memory) != media::kOk) {
    Plat_DebugLine("svac: ", "ERROR: could not init decoder buffers!\n");
    // Leaves no half-built context behind; *handle is still null, and the memory remains the
    // caller's.
    std::memset(param->memory, 0, param->size);
    return media::kErrMemory;
  }
  std::memset(ctx->roiMap, 0, static_cast<size_t>(ctx->roiMapEntries) * 4u);
  ctx->dsp = media::SvacDsp_Init();
  *handle = ctx;
  return media::kOk;
}

media::Result Decode(SvacDecContext* handle, SVACDEC_IO* io, SVACDEC_SURVEILLANCE_INFO* info) {
  if (!handle || !io || !info || !io->fieldFlag) {
    NullParam();
    return media::kErrArgument;
  }
  if (!io->data) {
    Plat_DebugLine("svac: ", "ERROR! there is an error input memory!\n");
    return media::kErrMemory;
  }
  for (int i = 0; i < 3; ++i) {
    // The three output planes of the first set must be present and 16-byte aligned; a misaligned
    // one is reported as a memory error.
    if (!io->plane[0][i] || (reinterpret_cast<uintptr_t>(io->plane[0][i]) & 15u)) return media::kErrMemory;
  }
  handle->decodedMbs = 0;
  return DecodeAccessUnit(handle, io->data, io->length < 0 ? 0 : io->length, io, info);
}

// kErrUnsupported: the set carries HRD parameters (the size is stored).
media::Result GetStreamInfo(const uint8_t* data, int32_t length, SVACDEC_STREAM_INFO* info) {
  if (!data) {
    Plat_DebugLine("svac: ", "ERROR! there is an error input memory!\n");
    return media::kErrMemory;
  }
  if (!info || !info->sequence) {
    NullParam();
    return media::kErrArgument;
  }
  // Reads the fields in the order ParseSps does, so a change of syntax must be made in both. The
  // data must begin at the profile byte, and its bytes are taken as they are, without removal of
  // emulation-prevention bytes.
  BitReader br;
  br.data = data;
  br.bytes = length < 0 ? 0u : static_cast<uint32_t>(length);
  br.pos = 0;
  br.count = br.bytes * 8u;  // the reads are bounded by the length given
  ReadBits(&br, 8);
  ReadBits(&br, 8);
  ReadUe(&br);
  ReadBits(&br, 2);
  ReadUe(&br);
  ReadUe(&br);
  const uint32_t wm = ReadUe(&br), hm = ReadUe(&br);
  const uint32_t frameOnly = ReadBits(&br, 1);
  ReadBits(&br, 1);
  const uint32_t scalable = ReadBits(&br, 1);
  const uint32_t vui = ReadBits(&br, 1);
  // One check covers all reads so far, since reads past the end give zeros while the position
  // keeps counting. The bounds also catch ReadUe's 0xFFFFFFFF mark, which would wrap to 0 when 1
  // is added.
  if (Overrun(br) || wm > 0xFFFFu || hm > 0xFFFFu) return media::kErrRange;
  const int shift = scalable ? 1 : 0;
  // The set codes the base layer in macroblocks less one; two layers double it. A value of 119
  // gives 1920, or 3840 when scalable, which is the size Create expects.
  info->width = static_cast<int32_t>((16u * (wm + 1u)) << shift);
  info->height = static_cast<int32_t>((16u * (hm + 1u)) << shift);
  info->sequence->frameOnly = static_cast<int32_t>(frameOnly);
  info->sequence->scalable = static_cast<int32_t>(scalable);
  int32_t rate = 0;
  if (vui) {
    if (ReadBits(&br, 1)) {
      const uint32_t units = ReadBits(&br, 32);
      const uint32_t scale = ReadBits(&br, 32);
      ReadBits(&br, 1);
      // Whole-number division drops the fraction: 30000 / 1001 gives 29. With zero units the rate
      // stays 0.
      if (units) rate = static_cast<int32_t>(scale / units);
    }
    if (ReadBits(&br, 1)) {
      Plat_DebugLine("svac: ", "Unsupported hrd_parameters_present_flag.\n");
      // Returns before frameRate is written, so that field keeps the caller's value.
      return media::kErrUnsupported;
    }
    ReadUe(&br);
  }
  info->sequence->frameRate = rate;
  return media::kOk;
}

// Tells the stream query apart because one result maps to a different code there.
enum class SvacCall { kCommon, kStreamInfo };

// The code of the C interface that stands for a result: the one place the
// two are mapped.
int32_t ExportedCode(SvacCall call, media::Result result) {
  switch (result) {
    case media::kOk: return SVACDEC_OK;
    case media::kErrArgument: return SVACDEC_E_ARGUMENT;
    case media::kErrMemory: return SVACDEC_E_MEMORY;
    case media::kErrRange: return SVACDEC_E_SIZE;
    case media::kErrLayer: return SVACDEC_E_LAYER;
    // GetStreamInfo answers 0 for a set with HRD parameters.
    case media::kErrUnsupported: return call == SvacCall::kStreamInfo ? 0 : SVACDEC_E_UNSUPPORTED;
    case media::kErrStream:
    // Results without a case of their own, kNoPicture among them, also end here.
    default: return SVACDEC_E_STREAM;
  }
}

}  // namespace

// Comes first in the call order: it fills param->size, the caller provides that many bytes in
// param->memory, and the same param then goes to SVACDEC_Create.
extern "C" MEDIA_API int32_t SVACDEC_GetMemSize(SVACDEC_PARAM* param) {
  return ExportedCode(SvacCall::kCommon, GetMemSize(param));
}

extern "C" MEDIA_API int32_t SVACDEC_Create(SVACDEC_PARAM* param, SvacDecContext** handle) {
  return ExportedCode(SvacCall::kCommon, Create(param, handle));
}

extern "C" MEDIA_API int32_t SVACDEC_Decode(SvacDecContext* handle, SVACDEC_IO* io, SVACDEC_SURVEILLANCE_INFO* info) {
  return ExportedCode(SvacCall::kCommon, Decode(handle, io, info));
}

extern "C" MEDIA_API int32_t SVACDEC_GetStreamInfo(const uint8_t* data, int32_t length, SVACDEC_STREAM_INFO* info) {
  return ExportedCode(SvacCall::kStreamInfo, GetStreamInfo(data, length, info));
}
