// Fuzz target over the parameter-set and slice-header parsers: every
// parameter set of the input goes through the parsers and the stream
// information queries, then the whole input runs through a decoder sized by
// its first usable sequence parameter set, so slice headers, reference
// picture sets and lists, the output order and the slice data (entropy
// decoding, coding tree, residuals, substreams) see it too.
#include <cstring>
#include <memory>

#include "hevc/tests/hevc_test_util.h"

using namespace hevc_test;

namespace {

// The largest picture the target decodes: the decoder is made for the first
// sequence parameter set within this size, and the size it is made for is
// its limit (a later set declaring more is refused). Small pictures keep every
// input cheap, so a run goes through many of them.
constexpr int32_t kMaxFuzzWidth = 64;
constexpr int32_t kMaxFuzzHeight = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const Bytes stream(data, data + size);

  // The parsers' sets and tile tables, and the decoder's buffers, are made
  // once per process and cleared for each input (allocating them is most of
  // a small input's time): every input starts from the same state.
  static const auto sets = std::make_unique<HevcParamSets>();
  memset(sets.get(), 0, sizeof(HevcParamSets));
  const HevcTileCapacity cap{16, 16, 256, 32, 32, 64, 64};
  static std::vector<int32_t> words(static_cast<size_t>(HevcTileTables_Words(cap)) * 5);
  memset(words.data(), 0, words.size() * sizeof(int32_t));
  static BufferCache cache;
  for (int i = 0; i < kHevcPpsSlots; ++i)
    HevcTileTables_Place(&sets->pps[i].tables, words.data() + i * HevcTileTables_Words(cap), cap);
  HevcTileTables_Place(&sets->ppsScratch.tables, words.data() + 4 * HevcTileTables_Words(cap), cap);
  const HevcSpsLimits limits{256, 256, 4, 17};

  TestDecoder::Options o;
  o.cache = &cache;
  bool sized = false;
  for (Bytes unit : SplitNalUnits(stream)) {
    if (unit.size() < 3) continue;
    const int type = (unit[0] >> 1) & 0x3F;
    if (type < 32 || type > 34) continue;
    Bytes copy = unit;
    const size_t kept = NalBits_RemoveEmulationBytes(copy.data(), copy.size());
    HevcBitReader r;
    if (HevcBits_InitChecked(&r, copy.data(), HevcBits_RbspBits(copy.data(), static_cast<int32_t>(kept)))) continue;
    HevcBits_Skip(&r, 16);
    if (type == 32) HevcVps_Parse(&r, sets.get());
    if (type == 33) HevcSps_Parse(&r, sets.get(), &limits);
    if (type == 34) HevcPps_Parse(&r, sets.get(), &cap);
    HEVCDEC_SEQ_INFO seq{};
    HEVCDEC_STREAM_INFO info{0, 0, &seq};
    if (type == 34) HEVCDEC_ParsePps(unit.data(), static_cast<int32_t>(unit.size()), &info);
    if (type != 33) continue;
    const int32_t rc = HEVCDEC_ParseSps(unit.data(), static_cast<int32_t>(unit.size()), &info);
    if (!sized && rc == HEVCDEC_OK && info.width <= kMaxFuzzWidth && info.height <= kMaxFuzzHeight &&
        seq.ref_pic_count <= 32) {
      o.width = info.width;
      o.height = info.height;
      o.refPicCount = seq.ref_pic_count;
      o.highBitDepth = seq.high_bit_depth;
      o.ctbLog2 = seq.ctb_log2_size;
      sized = true;
    }
  }
  // One input in 32 runs on three frame workers: handing a small input
  // between threads (and starting and ending them) takes many times longer
  // than decoding it, the more so on a busy machine, so most inputs decode on
  // the caller's thread.
  o.threads = (size & 31) == 1 ? 3 : 1;
  TestDecoder dec(o);
  if (dec.createResult() != HEVCDEC_OK) return 0;
  for (const Bytes& au : SplitAccessUnits(stream)) dec.Decode(au);
  dec.Drain();
  return 0;
}
