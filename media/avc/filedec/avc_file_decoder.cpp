#include "avc_file_decoder.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "avc/avc_bits.h"
#include "avcdec.h"
#include "studio_cpu.h"

namespace {

// What a slice header says of the picture it belongs to, as far as access
// units are concerned.
struct SliceStart {
  uint32_t firstMb = 0;
  bool known = false;  // the parameter sets it names were seen: the rest is filled
  int32_t frameNum = 0;
  bool field = false;
  bool bottom = false;
  bool reference = false;
};

constexpr int kSpsIds = 32;   // seq_parameter_set_id 0..31
constexpr int kPpsIds = 256;  // pic_parameter_set_id 0..255

// The sequence parameter set values a slice header's start depends on, per
// id, and the SPS each PPS names.
struct SetIds {
  struct Sps {
    bool known = false;
    bool frameMbsOnly = true;
    int32_t log2MaxFrameNum = 4;
  };
  Sps sps[kSpsIds];
  int32_t ppsSps[kPpsIds];
  SetIds() { std::fill(ppsSps, ppsSps + kPpsIds, -1); }
};

// A NAL unit's payload (after its header byte) without emulation prevention
// bytes, at most `limit` bytes of it.
std::vector<uint8_t> Payload(const uint8_t* nal, size_t length, size_t limit) {
  std::vector<uint8_t> out(nal + 1, nal + std::min(length, limit + 1));
  out.resize(NalBits_RemoveEmulationBytes(out.data(), out.size()));
  return out;
}

// Notes what an SPS or PPS tells of the slice headers that name it. The SPS
// is read by the decoder's own stream information call; only the ids are read
// here.
void NoteParameterSet(const AvcNalUnit& unit, SetIds* ids) {
  std::vector<uint8_t> payload = Payload(unit.nal, unit.length, 16);
  NalBits b{};
  NalBits_Init(&b, payload.data(), static_cast<uint32_t>(payload.size()));
  b.endBits = static_cast<int32_t>(payload.size() * 8);
  if (unit.type == 7) {
    NalBits_Skip(&b, 24);  // profile_idc, constraint flags, level_idc
    const uint32_t spsId = NalBits_ReadUE(&b);
    if (NalBits_Overrun(&b) || spsId >= static_cast<uint32_t>(kSpsIds)) return;
    std::vector<uint8_t> nal(unit.nal, unit.nal + unit.length);  // the call works in place
    AvcStreamDetail detail{};
    AvcStreamInfo info{};
    info.detail = &detail;
    SetIds::Sps& e = ids->sps[spsId];
    e.known = AVCDEC_GetStreamInfo(nal.data(), static_cast<int32_t>(std::min<size_t>(nal.size(), INT32_MAX)),
                                   &info) == AVCDEC_OK;
    e.frameMbsOnly = detail.interlaced == 0;
    e.log2MaxFrameNum = detail.log2MaxFrameNum;
  } else {
    const uint32_t ppsId = NalBits_ReadUE(&b);
    const uint32_t spsId = NalBits_ReadUE(&b);
    if (NalBits_Overrun(&b) || ppsId >= static_cast<uint32_t>(kPpsIds)) return;
    ids->ppsSps[ppsId] = spsId < static_cast<uint32_t>(kSpsIds) ? static_cast<int32_t>(spsId) : -1;
  }
}

SliceStart ReadSliceStart(const AvcNalUnit& unit, const SetIds& ids) {
  SliceStart s;
  std::vector<uint8_t> head = Payload(unit.nal, unit.length, 32);
  NalBits b{};
  NalBits_Init(&b, head.data(), static_cast<uint32_t>(head.size()));
  b.endBits = static_cast<int32_t>(head.size() * 8);
  s.firstMb = NalBits_ReadUE(&b);
  NalBits_ReadUE(&b);  // slice_type
  const uint32_t ppsId = NalBits_ReadUE(&b);
  if (ppsId >= static_cast<uint32_t>(kPpsIds) || ids.ppsSps[ppsId] < 0) return s;
  const SetIds::Sps& sps = ids.sps[ids.ppsSps[ppsId]];
  if (!sps.known) return s;
  s.frameNum = static_cast<int32_t>(NalBits_ReadBits(&b, sps.log2MaxFrameNum));
  if (!sps.frameMbsOnly) {
    s.field = NalBits_ReadBit(&b) != 0;
    if (s.field) s.bottom = NalBits_ReadBit(&b) != 0;
  }
  s.reference = unit.refIdc != 0;
  s.known = !NalBits_Overrun(&b);
  return s;
}

struct Unit;

// The record handed to the decoder, with the way back to its unit (the
// callback gets the record's address).
struct IoSlot {
  AvcDecodeIo io;
  Unit* unit;
};

struct Unit {
  int32_t index = 0;            // in decode order
  bool idr = false;
  int32_t pictureStatus[2] = {0, 0};
  IoSlot slot{};
  // Filled by the callback.
  bool picture = false;
  int32_t status = 0;           // the decoder's status for the unit (0: never delivered)
  AvcPictureDigest digest{};
};

struct Session {
  bool digest = true;
  std::mutex lock;
  // The first access unit whose decoding failed (the decoder shut down), or -1.
  std::atomic<int32_t> failedAt{-1};
  // Access units reported, and the feeder waiting for the next one.
  uint64_t reported = 0;
  // Places the decoder freed (and its shutdown), told by its release callback.
  uint64_t released = 0;
  bool feederWaits = false;
  std::condition_variable back;
};

std::string Hex(const unsigned char* d, unsigned n) {
  static const char* kDigits = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += kDigits[d[i] >> 4];
    s += kDigits[d[i] & 15];
  }
  return s;
}

// The MD5 of the cropped picture as I420. A copied-out field pair arrives with
// its top field in the upper half and its bottom field in the lower half; its
// rows are woven back into frame order. A shared picture is the decoder's
// frame store: frame rows, Cb and Cr interleaved.
std::string PictureMd5(const AvcDecodeIo& io, int32_t cropTop, int32_t cropBottom) {
  const int w = io.outWidth, h = io.outHeight;
  const bool fields = io.pictureStatus[0] == 1;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_md5(), nullptr);
  if (io.sharedOutput) {
    const size_t stride = static_cast<size_t>(io.sharedStride);
    for (int y = cropTop; y < h - cropBottom; ++y) {
      EVP_DigestUpdate(md, io.sharedLuma + y * stride, static_cast<size_t>(w));
    }
    // One component's rows at a time, each taken out of the interleaved row.
    const int half = w / 2;
    std::unique_ptr<uint8_t[]> row(new uint8_t[static_cast<size_t>(half)]);
    for (int c = 0; c < 2; ++c) {
      for (int y = cropTop / 2; y < h / 2 - cropBottom / 2; ++y) {
        const uint8_t* src = io.sharedChroma + y * stride + c;
        for (int x = 0; x < half; ++x) row[x] = src[2 * x];
        EVP_DigestUpdate(md, row.get(), static_cast<size_t>(half));
      }
    }
  } else {
    auto rows = [&](const uint8_t* plane, int width, int height, int top, int bottom) {
      for (int y = top; y < height - bottom; ++y) {
        const int src = fields ? (y & 1) * (height / 2) + (y >> 1) : y;
        EVP_DigestUpdate(md, plane + static_cast<size_t>(src) * width, static_cast<size_t>(width));
      }
    };
    rows(io.lumaPlane, w, h, cropTop, cropBottom);
    rows(io.chromaPlaneA, w / 2, h / 2, cropTop / 2, cropBottom / 2);
    rows(io.chromaPlaneB, w / 2, h / 2, cropTop / 2, cropBottom / 2);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(md, digest, &n);
  EVP_MD_CTX_free(md);
  return Hex(digest, n);
}

int32_t OnPicture(int32_t status, AvcDecodeIo* io, AvcDecoder*, int32_t, void* user) {
  Session* s = static_cast<Session*>(user);
  Unit* u = reinterpret_cast<IoSlot*>(io)->unit;
  const bool picture = status == AVCDEC_OK || status == AVCDEC_ERR_DAMAGED;
  AvcPictureDigest d{};
  if (picture) {
    d = AvcPictureDigest{s->digest ? PictureMd5(*io, io->outCropTop, io->outCropBottom) : std::string(), status, io->outPoc,
                         u->index};
  }
  std::lock_guard<std::mutex> lock(s->lock);
  u->picture = picture;
  u->status = status;
  u->digest = d;
  const int32_t failed = s->failedAt.load();
  if (status == AVCDEC_ERR_DECODE && (failed < 0 || u->index < failed)) s->failedAt.store(u->index);
  ++s->reported;
  if (s->feederWaits) s->back.notify_one();
  return 0;
}

void OnReleased(void* user) {
  Session* s = static_cast<Session*>(user);
  std::lock_guard<std::mutex> lock(s->lock);
  ++s->released;
  if (s->feederWaits) s->back.notify_one();
}

// A decoder status as eight hex digits.
std::string StatusHex(int32_t status) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(status));
  return text;
}

uint64_t Released(Session* s) {
  std::lock_guard<std::mutex> lock(s->lock);
  return s->released;
}

// Queues io, waiting while the decoder has no room: every job place is taken
// until the oldest unit is reported, and its place is free once its callback
// has returned, which the release callback tells (as it tells a shutdown).
// The decoder keeps working meanwhile (the pipeline is not drained).
// AVCDEC_OK, or what AVCDEC_Decode answered otherwise (the decoder shut down:
// refused with a failure reported).
int32_t Queue(AvcDecoder* dec, AvcDecodeIo* io, Session* s) {
  for (;;) {
    const uint64_t seen = Released(s);
    const int32_t r = AVCDEC_Decode(dec, io);
    if (r != AVCDEC_REFUSED || s->failedAt >= 0) return r;
    std::unique_lock<std::mutex> lock(s->lock);
    s->feederWaits = true;
    s->back.wait(lock, [&] { return s->released != seen || s->failedAt >= 0; });
    s->feederWaits = false;
  }
}

// The NAL unit scanner takes a writable buffer but only reads it, so streams
// are scanned where they lie rather than copied first.
inline uint8_t* Scannable(const uint8_t* data) { return const_cast<uint8_t*>(data); }

// The sequence and picture parameter set NAL units of the access units before
// unit `end`, the last of each identifier last.
void ParameterSetsBefore(const uint8_t* stream, const std::vector<std::pair<size_t, size_t>>& ranges, size_t end,
                         std::vector<uint8_t>* out) {
  for (size_t i = 0; i < end; ++i) {
    size_t at = 0;
    AvcNalUnit n;
    while (AvcNal_Next(Scannable(stream + ranges[i].first), ranges[i].second - ranges[i].first, &at, &n)) {
      if (n.type != 7 && n.type != 8) continue;
      static const uint8_t kStart[4] = {0, 0, 0, 1};
      out->insert(out->end(), kStart, kStart + 4);
      out->insert(out->end(), n.nal, n.nal + n.length);
    }
  }
}

// Finds the access units of a byte stream one after another, reading no
// further into the stream than the start of the unit after the one it gives.
class AccessUnitScanner {
 public:
  AccessUnitScanner(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The next unit's byte range [begin, end); false after the last one.
  bool Next(std::pair<size_t, size_t>* range) {
    AvcNalUnit unit;
    for (;;) {
      const size_t unitStart = offset_;
      if (!AvcNal_Next(Scannable(data_), size_, &offset_, &unit)) break;
      const bool slice = unit.type == 1 || unit.type == 5;
      if (unit.type == 7 || unit.type == 8) NoteParameterSet(unit, &ids_);
      bool starts = (unit.type >= 6 && unit.type <= 9) || (unit.type >= 14 && unit.type <= 18);
      if (slice) {
        const SliceStart s = ReadSliceStart(unit, ids_);
        if (s.firstMb == 0) {
          // The second field of a pair belongs to its first field's unit:
          // the decoder takes a field pair as one picture.
          const bool secondField = s.known && s.field && firstField_.known && firstField_.field &&
                                   pairOpen_ && s.frameNum == firstField_.frameNum &&
                                   s.bottom != firstField_.bottom && s.reference == firstField_.reference;
          starts = !secondField;
          pairOpen_ = !secondField && s.known && s.field;
          firstField_ = s;
        }
      } else if (starts) {
        pairOpen_ = false;
      }
      const bool hadSlice = hasSlice_;
      const size_t begin = start_;
      if (starts && hasSlice_) {
        start_ = unitStart;
        hasSlice_ = false;
      }
      hasSlice_ = hasSlice_ || slice;
      if (starts && hadSlice) {
        *range = {begin, unitStart};
        return true;
      }
    }
    if (start_ >= size_) return false;
    *range = {start_, size_};
    start_ = size_;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0, start_ = 0;
  bool hasSlice_ = false;
  SetIds ids_;
  SliceStart firstField_;  // the first slice of the unit's last picture
  bool pairOpen_ = false;  // that picture is a field that a second field may join
};

}  // namespace

std::vector<std::pair<size_t, size_t>> AvcFile_AccessUnits(const uint8_t* data, size_t size) {
  std::vector<std::pair<size_t, size_t>> units;
  AccessUnitScanner scanner(data, size);
  for (std::pair<size_t, size_t> range; scanner.Next(&range);) units.push_back(range);
  return units;
}

AvcFileResult AvcFile_Decode(const std::vector<uint8_t>& stream, const AvcFileOptions& options) {
  return AvcFile_Decode(stream.data(), stream.size(), options);
}

AvcFileResult AvcFile_Decode(const uint8_t* stream, size_t size, const AvcFileOptions& options) {
  AvcFileResult result;
  // The first sequence parameter set sizes the decoder. It is read from a copy:
  // the reader removes emulation-prevention bytes in place, and the stream is
  // the caller's, left as it is.
  size_t offset = 0;
  AvcNalUnit nal{};
  bool found = false;
  while (!found && stream && AvcNal_Next(Scannable(stream), size, &offset, &nal)) found = nal.type == 7;
  if (!found) {
    result.error = "no sequence parameter set";
    return result;
  }
  std::vector<uint8_t> sps(nal.nal, nal.nal + nal.length);
  AvcStreamDetail detail{};
  AvcStreamInfo info{0, 0, &detail};
  const int32_t infoStatus = AVCDEC_GetStreamInfo(sps.data(), static_cast<int32_t>(sps.size()), &info);
  if (infoStatus != AVCDEC_OK) {
    result.error = "the sequence parameter set is not supported (status " + StatusHex(infoStatus) + ")";
    return result;
  }

  if (options.tierMask) StudioCpu_SetMask(*options.tierMask);
  int32_t refs = std::max(detail.numRefFrames, 1);
  void* pointers[AVCDEC_MAX_BLOCKS] = {};
  uint32_t sizes[AVCDEC_MAX_BLOCKS] = {};
  AvcDecParam param{info.width, info.height, &refs, pointers, sizes, options.keepDamaged ? 1 : 0, options.threads, 0};
  const int32_t sizeStatus = AVCDEC_GetMemSize(&param);
  if (sizeStatus != AVCDEC_OK) {
    result.error = sizeStatus == AVCDEC_ERR_BUDGET
                       ? "the stream needs more memory than a decoder may take (status " + StatusHex(sizeStatus) + ")"
                       : "the decoder cannot be sized for the stream (status " + StatusHex(sizeStatus) + ")";
    return result;
  }
  // Blocks of 2 MiB and more start on a 2 MiB boundary, so that the large
  // pages the decoder asks for its frame stores cover them whole.
  std::vector<std::unique_ptr<uint8_t[], void (*)(void*)>> blocks;
  for (int i = 0; i < AVCDEC_MAX_BLOCKS; ++i) {
    if (!sizes[i]) continue;
    constexpr size_t kLarge = size_t{2} << 20;
    const size_t align = sizes[i] >= kLarge ? kLarge : 64;
    const size_t bytes = (size_t{sizes[i]} + align - 1) / align * align;
    blocks.emplace_back(static_cast<uint8_t*>(std::aligned_alloc(align, bytes)), std::free);
    if (!blocks.back()) {
      result.error = "the decoder's memory could not be allocated";
      return result;
    }
    pointers[i] = blocks.back().get();
  }
  Session session;
  session.digest = options.digest;
  AvcDecoder* dec = nullptr;
  auto create = [&]() {
    if (AVCDEC_Create(&param, &dec) != AVCDEC_OK) return false;
    AVCDEC_SetOutputCallback(dec, OnPicture, &session);
    AVCDEC_SetReleaseCallback(dec, OnReleased, &session);
    return true;
  };
  if (!create()) {
    result.error = "the decoder was not created";
    return result;
  }

  const size_t W = static_cast<size_t>(info.width), H = static_cast<size_t>(info.height);
  const size_t lumaSize = (W * H + 63) & ~size_t{63}, chromaSize = ((W / 2) * (H / 2) + 63) & ~size_t{63};
  // Output planes when pictures are copied out, one set per decode context: a
  // queued access unit is taken only once every unit queued 2T units before it
  // has been delivered (jobs finish in queue order), so the k-th unit queued
  // can reuse the planes of the unit queued 2T units before it. Otherwise each
  // picture is read in the decoder's own frame store during its callback.
  const int contexts = 2 * options.threads;
  std::vector<std::unique_ptr<uint8_t[], void (*)(void*)>> planes;
  for (int i = 0; options.copyOut && i < contexts; ++i) {
    planes.emplace_back(static_cast<uint8_t*>(std::aligned_alloc(64, lumaSize + 2 * chromaSize)), std::free);
  }
  // The bytes handed to the decoder, which works on them in place: each queued
  // unit is copied into the next of these buffers, one more than the decode
  // contexts, so that a buffer is rewritten only after the unit that last used
  // it has been delivered (at most one unit per context is queued and not yet
  // delivered when the next is copied).
  std::vector<std::vector<uint8_t>> buffers(static_cast<size_t>(contexts) + 1);

  // Access units are found as they are queued, so the stream is read once,
  // front to back, and the bytes behind the unit just copied are not needed
  // again (but by a resynchronisation, which reads earlier parameter sets).
  std::vector<std::unique_ptr<Unit>> units;
  std::vector<std::pair<size_t, size_t>> ranges;
  AccessUnitScanner scanner(stream, stream ? size : 0);
  auto scanTo = [&](size_t i) {
    for (std::pair<size_t, size_t> range; units.size() <= i && scanner.Next(&range);) {
      auto u = std::make_unique<Unit>();
      u->index = static_cast<int32_t>(units.size());
      size_t at = 0;
      AvcNalUnit n;
      while (AvcNal_Next(Scannable(stream + range.first), range.second - range.first, &at, &n)) {
        u->idr = u->idr || n.type == 5;
      }
      u->slot.unit = u.get();
      units.push_back(std::move(u));
      ranges.push_back(range);
    }
    return i < units.size();
  };

  // Queues the units in order. A failed access unit shuts the decoder down;
  // it is then created afresh and decoding resumes at the next IDR picture,
  // with the parameter sets that the stream carried before it.
  uint64_t queued = 0;
  bool resync = false;
  for (size_t i = 0; scanTo(i);) {
    if (session.failedAt >= 0) {
      AVCDEC_Close(dec);
      if (!create()) {
        result.error = "the decoder was not created again";
        dec = nullptr;
        break;
      }
      i = static_cast<size_t>(session.failedAt.load()) + 1;
      session.failedAt.store(-1);
      for (size_t j = i; j < units.size(); ++j) units[j]->picture = false;
      queued = 0;
      resync = true;
      continue;
    }
    Unit& u = *units[i];
    if (resync && !u.idr) {
      ++i;
      continue;
    }
    std::vector<uint8_t>& bytes = buffers[queued % buffers.size()];
    bytes.clear();
    if (resync) ParameterSetsBefore(stream, ranges, i, &bytes);
    bytes.insert(bytes.end(), stream + ranges[i].first, stream + ranges[i].second);
    if (options.consumed) options.consumed(ranges[i].second);
    resync = false;
    AvcDecodeIo& io = u.slot.io;
    io = AvcDecodeIo{};
    if (options.copyOut) {
      io.lumaPlane = planes[queued % planes.size()].get();
      io.chromaPlaneA = io.lumaPlane + lumaSize;
      io.chromaPlaneB = io.chromaPlaneA + chromaSize;
    } else {
      io.sharedOutput = 1;
    }
    io.bitstream = bytes.data();
    io.bitstreamLength = static_cast<int32_t>(bytes.size());
    io.pictureStatus = u.pictureStatus;
    const int32_t r = Queue(dec, &io, &session);
    if (r == AVCDEC_REFUSED && session.failedAt >= 0) continue;
    if (r != AVCDEC_OK) {
      AVCDEC_WaitIdle(dec);
      if (session.failedAt < 0) session.failedAt.store(static_cast<int32_t>(i));
      continue;
    }
    ++queued;
    ++i;
  }
  if (dec) AVCDEC_Close(dec);
  scanTo(SIZE_MAX - 1);  // every access unit is counted, queued or not

  // Display order: picture order counts rise within each run of access units
  // that an IDR picture starts.
  result.accessUnits = static_cast<int32_t>(units.size());
  std::vector<AvcPictureDigest> run;
  auto flush = [&]() {
    std::stable_sort(run.begin(), run.end(),
                     [](const AvcPictureDigest& a, const AvcPictureDigest& b) { return a.poc < b.poc; });
    result.pictures.insert(result.pictures.end(), run.begin(), run.end());
    run.clear();
  };
  for (const auto& u : units) {
    if (u->idr) flush();
    if (u->picture) run.push_back(u->digest);
    else ++result.failedUnits;
    if (result.firstFailedUnit < 0 && (!u->picture || u->status != AVCDEC_OK)) {
      result.firstFailedUnit = u->index;
      result.firstFailedStatus = u->status;
    }
  }
  flush();
  return result;
}
