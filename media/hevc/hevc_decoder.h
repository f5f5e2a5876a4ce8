// The records of the H.265 decoder: the handle, its groups and decoder
// contexts, the pictures, and the state of the access unit being decoded.
// Everything lies in the caller's buffers (laid out by hevc_memory.cpp).
#ifndef MEDIA_HEVC_HEVC_DECODER_H
#define MEDIA_HEVC_HEVC_DECODER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "hevc/hevc_bits.h"
#include "hevc/hevc_ctu_state.h"
#include "hevc/kernels/hevc_kernels.h"
#include "hevc/hevc_params.h"
#include "hevc/hevc_pool.h"
#include "hevcdec.h"
#include "media_result.h"

constexpr int kHevcMaxPictures = 8 + 32 + 1;  // groups + references + the current picture
constexpr int kHevcMaxSlices = 16;            // independent slices per picture
constexpr int kHevcMaxEmulationBytes = 1023;
constexpr int kHevcMaxLongTerm = 32;
// The per-context slice-data working area (coding state, CABAC, CU/PU/TU
// buffers) that slice data decoding carves; reserved here so that sizes hold.
constexpr size_t kHevcCodingStateBytes = 175616;
constexpr size_t kHevcWavefrontStoreBytes = 183;
constexpr size_t kHevcSaoCtbBytes = 76;
constexpr size_t kHevcMotionEntryBytes = 12;

enum HevcPictureFlags : int32_t {
  kHevcPicShortTerm = 1 << 1,
  kHevcPicLongTerm = 1 << 2,
  kHevcPicDecoding = 1 << 3,
  kHevcPicWaitingOutput = 1 << 4,
  // Its access unit failed: pictures predicted from it fail too.
  kHevcPicBroken = 1 << 5,
};

struct HevcPlanes {
  uint8_t* plane[3];  // luma, Cb, Cr: sample (0, 0)
  int32_t stride[3];  // bytes
};

struct HevcPicture;

struct HevcRefLists {
  HevcPicture* pic[2][16];
  int32_t poc[2][16];
  uint8_t longTerm[2][16];
  int32_t count[2];
};

struct HevcPicture {
  HevcPlanes planes;
  int32_t group;                     // the group (frame worker) decoding it
  std::atomic<int32_t> progress;     // luma row final up to; -1 none; 0x7FFFFFFF complete
  uint8_t* motion;                   // one motion entry per 4x4 block
  HevcRefLists* refLists;            // of the slice being decoded
  HevcRefLists** ctbRefLists;        // per CTB (raster): its slice's lists
  HevcRefLists* sliceLists;          // kHevcMaxSlices records
  int32_t ctbCount;
  int32_t poc;
  HevcPicture* collocated;
  int32_t conf[4];
  int32_t cvs;                       // coded-video-sequence counter at decoding
  std::atomic<int32_t> flags;
  int32_t outputLatency;             // pictures decoded since it began waiting for output
  int32_t width, height, bitDepth;   // of its sequence parameter set
  int32_t tag;                       // the tag word of its access unit
  int32_t sliceType;                 // of its first slice: 0 B, 1 P, 2 I
};

struct HevcSliceHeader {
  int32_t firstSliceInPic, noOutputOfPriorPics, ppsId, dependent;
  int32_t segmentAddress, sliceAddrRs, sliceType;
  int32_t pocLsb, picOutput, colourPlane;
  HevcStRps ownRps;
  const HevcStRps* rps;  // null for IDR
  int32_t stRpsSpsFlag, stRpsIdx;
  int32_t numLongTerm;
  int32_t ltPoc[kHevcMaxLongTerm];
  uint8_t ltUsed[kHevcMaxLongTerm];
  uint8_t ltMsbPresent[kHevcMaxLongTerm];
  int32_t listModFlag[2];
  int32_t listEntry[2][32];
  int32_t temporalMvp;
  int32_t numRefIdx[2];
  int32_t saoLuma, saoChroma, mvdL1Zero, cabacInit;
  int32_t deblockingDisabled, loopFilterAcrossSlices;
  int32_t collocatedList, collocatedRefIdx;
  int32_t qpDelta, cbQpOffset, crQpOffset, betaOffset, tcOffset;
  int32_t maxNumMergeCand;
  int32_t numEntryPoints, offsetLen;
  int32_t sliceQpY;
  int32_t lumaLog2WeightDenom, chromaLog2WeightDenom;
  int16_t lumaWeight[2][16], lumaOffset[2][16];
  int16_t chromaWeight[2][16][2], chromaOffset[2][16][2];
  int64_t dataBitOffset;  // where the slice data starts, in bits of the NAL unit
};

enum HevcRpsList { kStCurrBefore, kStCurrAfter, kStFoll, kLtCurr, kLtFoll, kRpsLists };

struct HevcGroup;
struct HevcDecoder;

// One decoder context (one per thread). Trivially copyable apart from the
// pointers into its own areas, which hand-over keeps.
struct HevcContext {
  // Configuration.
  HevcDecoder* decoder;
  HevcGroup* group;
  int32_t indexInGroup;
  int32_t features;      // processor feature word
  int32_t refPicCount;
  int32_t createdWidth, createdHeight, w8, h8;
  int32_t ctbLog2;
  int32_t highBitDepth;
  HevcTileCapacity cap;
  HevcIntraPredTable intraPred;              // filled per activated sequence
  HevcTransformFilterTable transformFilter;  // filled per activated sequence
  HevcEdgeEmulationTable edgeEmulation;      // filled per activated sequence
  HevcCtuState* ctu;                         // this context's coding-tree state
  // Working areas (carved from the context's buffer; see hevc_memory.cpp).
  uint8_t* codingState;
  uint8_t* wavefrontStore;
  uint8_t* horizontalBs;
  uint8_t* verticalBs;
  uint8_t* lumaCbf;
  uint8_t* noDeblock;
  uint8_t* intraMode;
  uint8_t* saoParams;
  uint8_t* deblockParams;
  uint8_t* splitFlags;
  uint8_t* skipFlags;
  uint8_t* ctDepth;
  uint8_t* filterAcrossSlice;
  int32_t* ctbSliceAddr;
  uint8_t* qpMap;
  int32_t* emulationPos;
  uint8_t* saoLines[3];
  int32_t* jobIndex;
  int32_t* jobResult;
  int32_t* entryOffsets;
  int32_t* substreamStart;
  int32_t* substreamSize;
  size_t bsMapBytes, map4Bytes;
  // Parameter sets.
  HevcParamSets sets;
  const HevcSps* sps;
  const HevcPps* pps;
  // The NAL unit being handled.
  int32_t nalType, layerId, temporalId;
  int32_t emulationCount;
  // Picture order count and random access.
  int32_t poc, prevPocTid0, raPoc, eos, cvs;
  // The picture being decoded.
  int32_t picType, sliceIdx, headerParsed, pictureDone, lastSegment, auPoc, auHasPoc;
  int32_t ctbsDecoded;
  int32_t filterRows;   // CTB rows of the picture the filter step has taken
  int32_t noRaslOutput;
  int32_t skipPicture;  // the access unit's picture is a skipped leading picture
  int32_t auTag;        // the tag word of the access unit being decoded
  HevcSliceHeader sh;
  int32_t largestSliceRps;
  HevcPicture* rps[kRpsLists][16];
  int32_t rpsPoc[kRpsLists][16];
  int32_t rpsCount[kRpsLists];
  HevcPicture* current;
  // What the next frame worker takes over (hand-over), recorded when this
  // context's picture is set up, or at the end of an access unit without a
  // picture: the submitter reads it while this context decodes on.
  struct Carry {
    HevcParamSets sets;
    int32_t spsId, ppsId;
    int32_t poc, prevPocTid0, cvs, raPoc, largestSliceRps;
  } carry;
  // Set by the submitting thread (and read only by it): the access unit given
  // to this context ends its sequence after its picture.
  int32_t endsSequence;
  // Diagnostics: the syntax trace of the slice headers and parameter sets.
  HevcTraceFn trace;
  void* traceUser;
};

struct HevcGroup {
  HevcDecoder* decoder;
  int32_t index;
  int32_t contextCount;
  HevcContext* contexts[kHevcMaxThreads];
  HevcSlicePool* slicePool;  // modes 2 and 3
  int32_t* rowProgress;
};

struct HevcDecoder {
  int32_t mode;        // bit 0: frame workers; bit 1: slice threads
  int32_t groupCount;
  int32_t contextCount;
  std::atomic<int32_t> abort;
  std::atomic<int32_t> quit;
  HevcFramePool* framePool;
  HevcGroup groups[kHevcMaxThreads];
  HEVCDEC_OutputCallback callback;
  void* user;
  int32_t width, height, highBitDepth;
  // The picture store shared by every context.
  int32_t pictureCount;     // P
  HevcPicture* pictures[kHevcMaxPictures];
  uint8_t* pictureBase[kHevcMaxPictures];  // where each picture is laid out once needed
  size_t pictureBytes;
  std::mutex makeLock;      // making a picture's records (once per picture buffer)
  std::atomic<int32_t> made;
  // Output: held pictures leave under the output turn (frame workers) or on
  // the caller's thread; this lock also serialises HEVCDEC_Drain.
  std::mutex outputLock;
};

// Memory (hevc_memory.cpp).
struct HevcLayoutParams {
  int32_t width, height, refPicCount, highBitDepth, ctbLog2, threadCount, threadMode;
  uint32_t budgetMiB;
};
// The calls of the C interface (hevcdec.h) whose codes differ for one result.
enum class HevcCall { kCommon, kParseSps, kParsePps, kDecode, kOutput };
// The code of the C interface that stands for a result of a call (kOutput:
// the result handed to the output callback): the one place the two are mapped.
int32_t HevcDec_ExportedCode(HevcCall call, media::Result result);

media::Result HevcMem_Sizes(const HevcLayoutParams& p, uint32_t* sizes);
media::Result HevcMem_Layout(const HevcLayoutParams& p, void** buffers, const uint32_t* sizes, HevcDecoder** out);
// The picture buffer at index i, made (its records set up) on first use.
HevcPicture* HevcMem_Picture(HevcDecoder* d, int32_t i);

// The access unit loop (hevc_nal.cpp). Returns true when the access unit failed.
bool HevcDec_DecodeAccessUnit(HevcGroup* group, HEVCDEC_IO* io, int32_t worker);
int32_t HevcNal_FindNext(const uint8_t* data, int32_t length, int32_t* start, int32_t* unitLength);
// Whether an end of sequence or of bitstream follows the access unit's first
// slice segment.
bool HevcNal_EndsSequenceAfterPicture(const uint8_t* data, int32_t length);
// Lets every picture waiting for output leave through io.
void HevcDpb_DrainAll(HevcDecoder* d, HEVCDEC_IO* io);
// Copies the decoding state that outlives an access unit from one context to
// another (frame-worker hand-over).
void HevcDec_HandOver(HevcContext* to, const HevcContext* from);

// Slice data (hevc_slice_data.cpp): decodes the slice segment data of the
// context's current slice header into the current picture.
// Returns the number of CTBs of the picture decoded so far (tile-scan order),
// or negative.
int32_t HevcSlice_DecodeData(HevcContext* ctx, const uint8_t* data, int64_t sizeBits);
// Sets the width x height samples from (x0, y0) of plane cIdx of a picture
// to mid-grey (the samples of a coding-tree block that no slice covered).
void HevcSlice_FillGrey(HevcContext* ctx, HevcPicture* pic, int32_t cIdx, int32_t x0, int32_t y0,
                        int32_t width, int32_t height);

// Diagnostics for the tests: a syntax trace of every parameter set and slice
// header the decoder reads.
void HevcDec_SetTrace(HevcDecoder* d, HevcTraceFn fn, void* user);

#endif
