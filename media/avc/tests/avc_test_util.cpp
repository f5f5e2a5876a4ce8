#include "avc/tests/avc_test_util.h"

#include "avc_file_decoder.h"
#include "studio_cpu.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace avc_test {

void BitWriter::U(uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    if (bitPos_ == 0) bytes_.push_back(0);
    if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> bitPos_);
    bitPos_ = (bitPos_ + 1) & 7;
  }
}

void BitWriter::UE(uint32_t value) {
  const uint64_t v = uint64_t{value} + 1;
  int len = 0;
  while ((v >> (len + 1)) != 0) ++len;
  U(0, len);
  for (int i = len; i >= 0; --i) U(static_cast<uint32_t>((v >> i) & 1), 1);
}

void BitWriter::SE(int32_t value) {
  UE(value > 0 ? static_cast<uint32_t>(2 * int64_t{value} - 1) : static_cast<uint32_t>(-2 * int64_t{value}));
}

void BitWriter::Trailing() {
  U(1, 1);
  Align();
}

void BitWriter::Align() {
  while (bitPos_ != 0) U(0, 1);
}

Bytes Nal(int refIdc, int type, const Bytes& rbsp) {
  Bytes out = {0, 0, 0, 1, static_cast<uint8_t>(refIdc << 5 | type)};
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  if (!rbsp.empty() && rbsp.back() == 0) out.push_back(3);
  return out;
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes MakeSps(const SpsDesc& d) {
  BitWriter w;
  w.U(d.profile, 8);
  w.U(d.constraintSet3 ? 0x10 : 0, 8);  // constraint flags (set0 first) and reserved bits
  w.U(d.level, 8);
  w.UE(d.id);
  if (d.profile == 100 || d.profile == 110 || d.profile == 122 || d.profile == 244 || d.profile == 44) {
    w.UE(d.chromaFormat);
    w.UE(0);
    w.UE(0);
    w.U(0, 1);
    w.U(0, 1);
  }
  w.UE(d.log2MaxFrameNumMinus4 >= 0 ? d.log2MaxFrameNumMinus4 : d.log2MaxFrameNum - 4);
  w.UE(d.pocType);
  if (d.pocType == 0) {
    w.UE(d.log2MaxPocLsbMinus4 >= 0 ? d.log2MaxPocLsbMinus4 : d.log2MaxPocLsb - 4);
  } else if (d.pocType == 1) {
    w.U(d.deltaPicOrderAlwaysZero, 1);
    w.SE(d.offsetForNonRefPic);
    w.SE(d.offsetForTopToBottom);
    w.UE(static_cast<uint32_t>(d.offsetForRefFrame.size()));
    for (int o : d.offsetForRefFrame) w.SE(o);
  }
  w.UE(d.numRefFrames);
  w.U(d.gapsAllowed, 1);
  w.UE(d.widthMbs - 1);
  w.UE(d.heightMapUnits - 1);
  w.U(d.frameMbsOnly, 1);
  if (!d.frameMbsOnly) w.U(d.mbaff, 1);
  w.U(1, 1);  // direct_8x8_inference_flag
  w.U(d.cropping, 1);
  if (d.cropping)
    for (int c : d.crop) w.UE(c);
  w.U(d.vui, 1);
  if (d.vui) {
    w.U(0, 1);  // aspect ratio
    w.U(0, 1);  // overscan
    w.U(1, 1);  // video signal type
    w.U(5, 3);
    w.U(d.fullRange, 1);
    w.U(0, 1);
    w.U(0, 1);  // chroma location
    const bool timing = d.numUnitsInTick != 0;
    w.U(timing, 1);
    if (timing) {
      w.U(d.numUnitsInTick, 32);
      w.U(d.timeScale, 32);
      w.U(1, 1);
    }
    w.U(0, 1);  // nal hrd
    w.U(0, 1);  // vcl hrd
    w.U(0, 1);  // pic_struct_present_flag
    w.U(0, 1);  // bitstream_restriction_flag
  }
  w.Trailing();
  return Nal(3, 7, w.bytes());
}

Bytes MakePps(const PpsDesc& d) {
  BitWriter w;
  w.UE(d.id);
  w.UE(d.spsId);
  w.U(d.cabac, 1);
  w.U(d.bottomFieldPicOrder, 1);
  w.UE(0);
  w.UE(d.numRefIdxDefault[0] - 1);
  w.UE(d.numRefIdxDefault[1] - 1);
  w.U(d.weightedPred, 1);
  w.U(d.weightedBipred, 2);
  w.SE(d.qp - 26);
  w.SE(0);
  w.SE(d.chromaQpOffset);
  w.U(d.deblockingControl, 1);
  w.U(0, 1);
  w.U(d.redundantPicCnt, 1);
  if (d.moreData) {
    w.U(d.transform8x8, 1);
    w.U(0, 1);
    w.SE(d.secondChromaQpOffset);
  }
  w.Trailing();
  return Nal(3, 8, w.bytes());
}

Bytes MakeSlice(const SliceDesc& s, const SpsDesc& sps, const PpsDesc& pps) {
  BitWriter w;
  const int type = s.sliceType % 5;
  w.UE(s.firstMb);
  w.UE(s.sliceType);
  w.UE(s.ppsId);
  w.U(s.frameNum, sps.log2MaxFrameNum);
  if (!sps.frameMbsOnly) {
    w.U(s.field, 1);
    if (s.field) w.U(s.bottom, 1);
  }
  if (s.nalType == 5) w.UE(s.idrPicId);
  if (sps.pocType == 0) {
    w.U(s.pocLsb, sps.log2MaxPocLsb);
    if (pps.bottomFieldPicOrder && !s.field) w.SE(s.deltaPocBottom);
  } else if (sps.pocType == 1 && !sps.deltaPicOrderAlwaysZero) {
    w.SE(s.deltaPoc[0]);
    if (pps.bottomFieldPicOrder && !s.field) w.SE(s.deltaPoc[1]);
  }
  if (pps.redundantPicCnt) w.UE(s.redundantPicCnt);
  if (type == 1) w.U(s.directSpatial, 1);
  int counts[2] = {pps.numRefIdxDefault[0], pps.numRefIdxDefault[1]};
  if (type == 0 || type == 1) {
    w.U(s.overrideRefs, 1);
    if (s.overrideRefs) {
      counts[0] = s.numRefIdx[0];
      w.UE(s.numRefIdx[0] - 1);
      if (type == 1) {
        counts[1] = s.numRefIdx[1];
        w.UE(s.numRefIdx[1] - 1);
      }
    }
  }
  const int lists = type == 1 ? 2 : type == 0 ? 1 : 0;
  for (int l = 0; l < lists; ++l) {
    w.U(!s.mods[l].empty(), 1);
    if (s.mods[l].empty()) continue;
    for (const auto& m : s.mods[l]) {
      w.UE(m.first);
      w.UE(m.second);
    }
    w.UE(3);
  }
  if ((pps.weightedPred && type == 0) || (pps.weightedBipred == 1 && type == 1)) {
    w.UE(0);
    w.UE(0);
    for (int l = 0; l < lists; ++l) {
      for (int i = 0; i < counts[l]; ++i) {
        w.U(0, 1);
        w.U(0, 1);
      }
    }
  }
  if (s.refIdc) {
    if (s.nalType == 5) {
      w.U(0, 1);
      w.U(s.longTermRef, 1);
    } else {
      w.U(s.adaptive, 1);
      if (s.adaptive) {
        for (const Mmco& m : s.mmco) {
          w.UE(m.op);
          if (m.op == 1 || m.op == 2 || m.op == 4 || m.op == 6) w.UE(m.a);
          if (m.op == 3) {
            w.UE(m.a);
            w.UE(m.b);
          }
        }
        w.UE(0);
      }
    }
  }
  if (pps.cabac && type != 2) w.UE(s.cabacInitIdc);
  w.SE(s.qpDelta);
  if (pps.deblockingControl) {
    w.UE(s.disableDeblocking);
    if (s.disableDeblocking != 1) {
      w.SE(s.alphaDiv2);
      w.SE(s.betaDiv2);
    }
  }
  if (s.data) s.data(w);
  w.Trailing();
  return Nal(s.refIdc, s.nalType, w.bytes());
}

TestDecoder::TestDecoder(const Options& o) : opt_(o) {
  int32_t refs = o.maxRefs;
  void* pointers[AVCDEC_MAX_BLOCKS] = {};
  uint32_t sizes[AVCDEC_MAX_BLOCKS] = {};
  AvcDecParam p{o.width, o.height, &refs, pointers, sizes, o.keepDamaged ? 1 : 0, o.threads, 0};
  createResult_ = AVCDEC_GetMemSize(&p);
  if (createResult_ != AVCDEC_OK) return;
  static std::vector<Bytes> kept(AVCDEC_MAX_BLOCKS);
  for (int i = 0; i < AVCDEC_MAX_BLOCKS; ++i) {
    if (!sizes[i]) continue;
    if (o.reuseMemory) {
      if (kept[i].size() < sizes[i]) kept[i].resize(sizes[i]);
      pointers[i] = kept[i].data();
      continue;
    }
    pointers[i] = std::malloc(sizes[i]);
    std::memset(pointers[i], 0xA5, sizes[i]);  // whatever the caller's memory holds
    blocks_.push_back(pointers[i]);
  }
  createResult_ = AVCDEC_Create(&p, &dec_);
  if (createResult_ != AVCDEC_OK) return;
  if (o.headersOnly) AvcDec_SetSliceDataHandler(dec_, AvcDec_SkipSliceData);
  AvcDec_SetSliceObserver(dec_, Observe, this);
  AVCDEC_SetControlFlag(dec_, 1);
  AVCDEC_SetOutputCallback(dec_, OnPicture, this);
}

TestDecoder::~TestDecoder() {
  if (dec_) AVCDEC_Close(dec_);
  jobs_.clear();
  for (void* b : blocks_) std::free(b);
}

int TestDecoder::Decode(const Bytes& au) {
  auto job = std::make_unique<Job>();
  job->data = au;
  const size_t w = (opt_.width + 15) & ~15, h = (opt_.height + 15) & ~15;
  const size_t lumaSize = w * h;
  job->planes = std::unique_ptr<uint8_t[], void (*)(void*)>(
      static_cast<uint8_t*>(std::aligned_alloc(64, (lumaSize * 3 / 2 + 64 + 63) & ~size_t{63})), std::free);
  job->io.lumaPlane = job->planes.get();
  job->io.chromaPlaneA = job->planes.get() + lumaSize;
  job->io.chromaPlaneB = job->planes.get() + lumaSize + ((lumaSize / 4 + 15) & ~size_t{15});
  job->io.bitstream = job->data.data();
  job->io.bitstreamLength = static_cast<int32_t>(job->data.size());
  job->io.pictureStatus = job->pictureStatus;
  job->io.interleavedChroma = opt_.interleavedChroma;
  if (opt_.sharedOutput) {
    job->io.sharedOutput = 1;
    job->io.lumaPlane = job->io.chromaPlaneA = job->io.chromaPlaneB = nullptr;
  }
  int r = AVCDEC_Decode(dec_, &job->io);
  if (r == AVCDEC_REFUSED) {
    Drain();
    r = AVCDEC_Decode(dec_, &job->io);
  }
  if (r == AVCDEC_OK) jobs_.push_back(std::move(job));
  return r;
}

void TestDecoder::Drain() {
  AVCDEC_WaitIdle(dec_);
  // After a shutdown the wait returns at once; jobs that were running still
  // finish (the others never start).
  const bool settled = studio_test::WaitUntil([this] {
    std::lock_guard<std::mutex> lock(dec_->pool.lock);
    for (const AvcJob* j = dec_->pool.activeHead; j; j = j->next)
      if (j->running > 0) return false;
    return true;
  });
  if (!settled) ADD_FAILURE() << "decoding jobs still running after the decoder went idle";
  std::stable_sort(slices.begin(), slices.end(), [](const SliceRecord& a, const SliceRecord& b) {
    return a.au != b.au ? a.au < b.au : a.sliceInAu < b.sliceInAu;
  });
  if (!dec_->pool.stop.load()) jobs_.clear();
}

void TestDecoder::Observe(const AvcDecodeContext* ctx, void* user) {
  TestDecoder* self = static_cast<TestDecoder*>(user);
  SliceRecord r{};
  r.au = ctx->jobSeq;
  r.sliceInAu = ctx->slicesSeen;
  r.context = ctx->index;
  r.frameNum = ctx->pic.frameNum;
  r.pocTop = ctx->pic.pocTop;
  r.pocBottom = ctx->pic.pocBottom;
  r.poc = ctx->pic.poc;
  r.structure = ctx->pic.structure;
  r.sliceType = ctx->slice.type;
  r.deblock = ctx->slice.deblock;
  for (int l = 0; l < ctx->slice.listCount; ++l) {
    for (int i = 0; i < ctx->slice.refCount[l]; ++i) {
      const AvcRefSlot& s = ctx->list[l][i];
      r.list[l].push_back(RefEntry{s.missing ? -1 : s.store->frameNum, s.poc, s.structure, s.longTerm, s.missing,
                                   s.picNum});
    }
  }
  for (int i = 0; i < ctx->view.shortCount; ++i) {
    const AvcFrameStore& fs = ctx->decoder->stores[ctx->view.shortTerm[i]];
    r.shortTerm.emplace_back(fs.frameNum, fs.poc);
  }
  for (int idx = 0; idx < kAvcMaxRefFrames; ++idx) {
    if (ctx->view.longTerm[idx] != kAvcNone) {
      r.longTerm.emplace_back(idx, ctx->decoder->stores[ctx->view.longTerm[idx]].frameNum);
    }
  }
  r.sh = ctx->sh;
  std::lock_guard<std::mutex> lock(self->lock_);
  self->slices.push_back(r);
}

int32_t TestDecoder::OnPicture(int32_t status, AvcDecodeIo* io, AvcDecoder* dec, int32_t ctx, void* user) {
  TestDecoder* self = static_cast<TestDecoder*>(user);
  const bool picture = status == AVCDEC_OK || status == AVCDEC_ERR_DAMAGED;
  Delivery d{status, picture ? io->outPoc : INT_MIN, io->pictureStatus[0], picture ? io->outWidth : 0,
             picture ? io->outHeight : 0, ctx, {}, {}, {}, 0, {}};
  uint8_t* block = nullptr;
  d.userDataResult = AVCDEC_GetUserData(dec, ctx, &block);
  if (d.userDataResult > 0) d.userData.assign(block, block + d.userDataResult);
  if (picture && self->opt_.capturePlanes && io->sharedOutput) {
    const size_t w = static_cast<size_t>(io->outWidth), stride = static_cast<size_t>(io->sharedStride);
    for (int y = 0; y < io->outHeight; ++y) {
      d.luma.insert(d.luma.end(), io->sharedLuma + y * stride, io->sharedLuma + y * stride + w);
    }
    for (int y = 0; y < io->outHeight / 2; ++y) {
      d.chromaA.insert(d.chromaA.end(), io->sharedChroma + y * stride, io->sharedChroma + y * stride + w);
    }
  } else if (picture && self->opt_.capturePlanes) {
    const size_t luma = static_cast<size_t>(io->outWidth) * io->outHeight;
    d.luma.assign(io->lumaPlane, io->lumaPlane + luma);
    if (io->interleavedChroma) {
      d.chromaA.assign(io->chromaPlaneA, io->chromaPlaneA + luma / 2);
    } else {
      d.chromaA.assign(io->chromaPlaneA, io->chromaPlaneA + luma / 4);
      d.chromaB.assign(io->chromaPlaneB, io->chromaPlaneB + luma / 4);
    }
  }
  std::lock_guard<std::mutex> lock(self->lock_);
  self->deliveries.push_back(std::move(d));
  return 0;
}

std::vector<Bytes> SplitNalUnits(const Bytes& stream) {
  Bytes copy = stream;
  std::vector<Bytes> units;
  size_t offset = 0;
  AvcNalUnit unit;
  while (AvcNal_Next(copy.data(), copy.size(), &offset, &unit)) units.emplace_back(unit.nal, unit.nal + unit.length);
  return units;
}

std::vector<Bytes> SplitAccessUnits(const Bytes& stream) {
  std::vector<Bytes> aus;
  for (const auto& range : AvcFile_AccessUnits(stream.data(), stream.size())) {
    aus.emplace_back(stream.begin() + static_cast<ptrdiff_t>(range.first),
                     stream.begin() + static_cast<ptrdiff_t>(range.second));
  }
  return aus;
}

std::vector<std::string> FramemdReference(const std::string& stream) {
  std::ifstream in(stream + ".framemd5");
  std::vector<std::string> md5s;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    std::string md5 = line.substr(comma + 1);
    md5.erase(std::remove(md5.begin(), md5.end(), ' '), md5.end());
    md5s.push_back(md5);
  }
  return md5s;
}

NalStream::NalStream(const Bytes& stream) {
  const auto aus = AvcFile_AccessUnits(stream.data(), stream.size());
  for (size_t a = 0; a < aus.size(); ++a) {
    const Bytes au(stream.begin() + static_cast<ptrdiff_t>(aus[a].first),
                   stream.begin() + static_cast<ptrdiff_t>(aus[a].second));
    for (const Bytes& nal : SplitNalUnits(au)) {
      NalPayload payload(nal.begin(), nal.end());
      units.push_back(Unit{static_cast<int>(a), nal[0], std::move(payload.rbsp)});
    }
  }
}

NalPayload::NalPayload(Bytes::const_iterator headerByte, Bytes::const_iterator end) : rbsp(headerByte + 1, end) {
  rbsp.resize(NalBits_RemoveEmulationBytes(rbsp.data(), rbsp.size()));
  bits.endBits = NalBits_PayloadEndBits(rbsp.data(), rbsp.size());
  NalBits_Init(&bits, rbsp.data(), static_cast<uint32_t>(rbsp.size()));
}

Bytes NalStream::Join() const {
  Bytes out;
  for (const Unit& u : units) {
    const Bytes nal = Nal(u.header >> 5, u.header & 0x1F, u.rbsp);
    out.insert(out.end(), nal.begin(), nal.end());
  }
  return out;
}

std::vector<NalStream::Unit*> NalStream::Slices(int au) {
  std::vector<Unit*> s;
  for (Unit& u : units)
    if (u.au == au && ((u.header & 0x1F) == 1 || (u.header & 0x1F) == 5)) s.push_back(&u);
  return s;
}

AvcFileOptions MediaConfig::Options() const {
  AvcFileOptions o;
  o.threads = threads;
  o.tierMask = tierMask;
  // Two threads take their pictures as copies, the others where the decoder
  // holds them, so both ways of delivery meet ffmpeg's decoding.
  o.copyOut = threads == 2;
  return o;
}

namespace {

constexpr uint32_t kAllTiers = ~0u;

bool IntermediateTier(uint32_t mask) { return mask != 0 && mask != kAllTiers; }

}  // namespace

std::vector<std::string> MediaConfig::Select(const std::vector<std::string>& files) const {
  if (!IntermediateTier(tierMask)) return files;
  std::vector<std::string> every2nd;
  for (size_t i = 0; i < files.size(); i += 2) every2nd.push_back(files[i]);
  return every2nd;
}

std::vector<MediaConfig> MediaConfigs() {
  const uint32_t mmx = STUDIO_CPU_MMX, sse = mmx | STUDIO_CPU_SSE, sse2 = sse | STUDIO_CPU_SSE2;
  return {{1, 0, "Plain"},       {2, 0, "Plain"},       {4, 0, "Plain"},
          {1, mmx, "Mmx"},        {1, sse, "Sse"},       {1, sse2, "Sse2"},
          {1, kAllTiers, "Processor"}, {2, kAllTiers, "Processor"}, {4, kAllTiers, "Processor"}};
}

void PrintTo(const MediaConfig& c, std::ostream* os) { *os << c.threads << " threads, tier " << c.tier; }

std::string MediaConfigName(const testing::TestParamInfo<MediaConfig>& info) {
  return std::to_string(info.param.threads) + "Threads" + info.param.tier;
}

std::string CompareWithFfmpeg(const std::string& stream, const AvcFileOptions& options) {
  const std::vector<std::string> ref = FramemdReference(stream);
  if (ref.empty()) return "no reference decoding";
  const AvcFileResult r = AvcFile_Decode(studio_test::ReadBytes(stream), options);
  if (!r.error.empty()) return r.error;
  if (r.failedUnits != 0) return std::to_string(r.failedUnits) + " access units without a picture";
  if (r.pictures.size() != ref.size()) {
    return std::to_string(r.pictures.size()) + " pictures, ffmpeg has " + std::to_string(ref.size());
  }
  for (size_t i = 0; i < ref.size(); ++i) {
    if (r.pictures[i].md5 != ref[i]) return "picture " + std::to_string(i) + " differs";
    if (r.pictures[i].status != AVCDEC_OK) return "picture " + std::to_string(i) + " is damaged";
  }
  return "";
}

}  // namespace avc_test
