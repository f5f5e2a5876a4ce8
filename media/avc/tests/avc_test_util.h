// Helpers of the H.264 decoder tests: a bit writer that builds parameter
// sets and slice headers, a decoder wrapper that runs access units through
// the real worker pool in headers-only mode and records what every slice saw,
// the splitting of byte streams into access units and NAL units, and the
// decoder configurations media streams are checked in against ffmpeg's
// framemd5 files. Media paths, files and ffmpeg runs come from studio_test.h.
#ifndef MEDIA_AVC_TESTS_AVC_TEST_UTIL_H
#define MEDIA_AVC_TESTS_AVC_TEST_UTIL_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "avc/avc_decoder.h"
#include "avc_file_decoder.h"
#include "studio_test.h"

// The builders and helpers of the decoder tests, by their own names.
namespace avc_test {

using Bytes = studio_test::Bytes;

class BitWriter {
 public:
  void U(uint32_t value, int bits);
  void UE(uint32_t value);
  void SE(int32_t value);
  // rbsp_trailing_bits: the stop bit and zero bits up to the byte boundary.
  void Trailing();
  // Zero bits up to the byte boundary.
  void Align();
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  int bitPos_ = 0;
};

// A NAL unit with a four-byte start code, emulation prevention added.
Bytes Nal(int refIdc, int type, const Bytes& rbsp);
Bytes Concat(const std::vector<Bytes>& parts);

struct SpsDesc {
  int profile = 100;
  int level = 30;
  int id = 0;
  int chromaFormat = 1;
  int log2MaxFrameNum = 4;      // with the 4 added
  int pocType = 0;
  int log2MaxPocLsb = 8;        // with the 4 added
  bool deltaPicOrderAlwaysZero = false;
  int offsetForNonRefPic = 0;
  int offsetForTopToBottom = 0;
  std::vector<int> offsetForRefFrame;
  int numRefFrames = 4;
  bool gapsAllowed = false;
  int widthMbs = 2;
  int heightMapUnits = 2;
  bool frameMbsOnly = true;
  bool mbaff = false;           // mb_adaptive_frame_field_flag (without frameMbsOnly)
  bool constraintSet3 = false;
  bool cropping = false;
  int crop[4] = {0, 0, 0, 0};   // left, right, top, bottom
  bool vui = false;
  bool fullRange = false;
  uint32_t numUnitsInTick = 0;  // with timeScale: timing information when nonzero
  uint32_t timeScale = 0;
  // Raw overrides for refusal tests: written as they are.
  int log2MaxFrameNumMinus4 = -1;
  int log2MaxPocLsbMinus4 = -1;
};
Bytes MakeSps(const SpsDesc& d);

struct PpsDesc {
  int id = 0;
  int spsId = 0;
  bool cabac = false;
  bool bottomFieldPicOrder = false;
  int numRefIdxDefault[2] = {1, 1};
  bool weightedPred = false;
  int weightedBipred = 0;
  int qp = 26;
  int chromaQpOffset = 0;
  bool deblockingControl = true;
  bool redundantPicCnt = false;
  bool moreData = false;        // transform_8x8_mode_flag and what follows
  bool transform8x8 = false;
  int secondChromaQpOffset = 0;
};
Bytes MakePps(const PpsDesc& d);

struct Mmco {
  uint32_t op, a, b;            // operation and its one or two values
};

struct SliceDesc {
  int nalType = 5;
  int refIdc = 3;
  int firstMb = 0;
  int sliceType = 7;            // as coded (7: I, all slices)
  int ppsId = 0;
  int frameNum = 0;
  bool field = false;
  bool bottom = false;
  int idrPicId = 0;
  int pocLsb = 0;
  int deltaPocBottom = 0;
  int deltaPoc[2] = {0, 0};
  int redundantPicCnt = 0;
  bool directSpatial = true;
  bool overrideRefs = false;
  int numRefIdx[2] = {1, 1};
  std::vector<std::pair<int, int>> mods[2];  // (idc, value)
  bool longTermRef = false;
  bool adaptive = false;
  std::vector<Mmco> mmco;
  int cabacInitIdc = 0;
  int qpDelta = 0;
  int disableDeblocking = 0;
  int alphaDiv2 = 0;
  int betaDiv2 = 0;
  // Writes the slice data after the header, when set.
  std::function<void(BitWriter&)> data;
};
// The slice header and the slice data that `data` writes (none when unset)
// for the given parameter sets.
Bytes MakeSlice(const SliceDesc& s, const SpsDesc& sps, const PpsDesc& pps);

// One entry of a recorded reference list.
struct RefEntry {
  int frameNum;
  int poc;
  int structure;
  int longTerm;
  int missing;
  int picNum;
  bool operator==(const RefEntry& o) const {
    return frameNum == o.frameNum && poc == o.poc && structure == o.structure && longTerm == o.longTerm &&
           missing == o.missing;
  }
};

struct SliceRecord {
  uint64_t au;                  // the access unit's place in decode order
  int sliceInAu;
  int context;
  int frameNum;                 // of the picture (as the slice header set it)
  int pocTop, pocBottom, poc;
  int structure;
  int sliceType;
  int deblock;
  std::vector<RefEntry> list[2];
  std::vector<std::pair<int, int>> shortTerm;   // (frame_num, poc), most recent first
  std::vector<std::pair<int, int>> longTerm;    // (index, frame_num)
  AvcSliceHeader sh;
};

struct Delivery {
  int status;
  int poc;
  int field;
  int width, height;
  int context;
  Bytes luma, chromaA, chromaB;  // the delivered planes, when captured
  int32_t userDataResult;        // what AVCDEC_GetUserData returned in the callback
  Bytes userData;                // and the bytes it pointed at
};

// An H.264 decoder over heap blocks, fed access units, recording every slice
// and every delivered picture.
class TestDecoder {
 public:
  struct Options {
    int width = 32, height = 32, maxRefs = 4, threads = 1;
    bool keepDamaged = true;
    bool headersOnly = true;
    bool capturePlanes = false;
    bool interleavedChroma = false;
    // Pictures read where the decoder holds them (no planes; captured as
    // frame rows with interleaved chroma).
    bool sharedOutput = false;
    // Take the blocks from memory kept for the whole process (one decoder at
    // a time), as a fuzz loop wants.
    bool reuseMemory = false;
  };
  explicit TestDecoder(const Options& o);
  ~TestDecoder();
  int createResult() const { return createResult_; }
  AvcDecoder* handle() const { return dec_; }

  // Queues one access unit (a copy); waits for the pool when every job slot
  // is taken. Returns the AVCDEC_Decode result.
  int Decode(const Bytes& au);
  // Waits for every queued access unit; the slices are then in decode order.
  void Drain();

  std::vector<SliceRecord> slices;
  std::vector<Delivery> deliveries;

 private:
  static void Observe(const AvcDecodeContext* ctx, void* user);
  static int32_t OnPicture(int32_t status, AvcDecodeIo* io, AvcDecoder* dec, int32_t ctx, void* user);

  struct Job {
    Bytes data;
    std::unique_ptr<uint8_t[], void (*)(void*)> planes{nullptr, nullptr};
    int32_t pictureStatus[2] = {0, 0};
    AvcDecodeIo io{};
  };
  Options opt_;
  AvcDecoder* dec_ = nullptr;
  int createResult_ = 0;
  std::vector<void*> blocks_;
  std::deque<std::unique_ptr<Job>> jobs_;
  std::mutex lock_;
};

// The MD5 column of ffmpeg's framemd5 file next to a stream.
std::vector<std::string> FramemdReference(const std::string& stream);
// The byte ranges of the access units of a byte stream, in order.
std::vector<Bytes> SplitAccessUnits(const Bytes& stream);
// The NAL units (from the header byte on) of a byte stream.
std::vector<Bytes> SplitNalUnits(const Bytes& stream);

// The decoder configurations media streams are checked in: 1, 2 and 4
// threads, each with the plain kernels and with the processor's; and, on one
// thread, every tier between them (MMX, SSE, SSE2, each with the lower ones),
// which checks every other stream only.
struct MediaConfig {
  int threads;
  uint32_t tierMask;  // the kernel library's tier mask: 0 plain, ~0u the processor's
  const char* tier;   // "Plain", "Mmx", "Sse", "Sse2" or "Processor"
  AvcFileOptions Options() const;
  // The streams of `files` that this configuration checks.
  std::vector<std::string> Select(const std::vector<std::string>& files) const;
};
std::vector<MediaConfig> MediaConfigs();
void PrintTo(const MediaConfig& c, std::ostream* os);
// A test name for a configuration ("2ThreadsPlain").
std::string MediaConfigName(const testing::TestParamInfo<MediaConfig>& info);

// Decodes a stream and compares every picture, in display order, with
// ffmpeg's decoding next to it: "" when every picture matches and is
// complete, else what differs first.
std::string CompareWithFfmpeg(const std::string& stream, const AvcFileOptions& options);

// The payload of a NAL unit given from its header byte on, without its
// emulation prevention bytes, and a bit reader at its start.
struct NalPayload {
  NalPayload(Bytes::const_iterator headerByte, Bytes::const_iterator end);
  NalPayload(const NalPayload&) = delete;
  NalPayload& operator=(const NalPayload&) = delete;
  Bytes rbsp;
  NalBits bits{};
};

// A stream as NAL unit payloads with their access unit, so single slices can
// be damaged or dropped and the stream put back together; damage cannot make
// a start code, because the payloads get their emulation prevention again.
struct NalStream {
  struct Unit {
    int au;
    uint8_t header;
    Bytes rbsp;
  };
  std::vector<Unit> units;

  explicit NalStream(const Bytes& stream);
  Bytes Join() const;
  // The slice units of access unit `au`.
  std::vector<Unit*> Slices(int au);
};

}  // namespace avc_test

#endif  // MEDIA_AVC_TESTS_AVC_TEST_UTIL_H
