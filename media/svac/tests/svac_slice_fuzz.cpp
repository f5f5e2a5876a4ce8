// Fuzz target over the SVAC slice and macroblock layers: the first input
// byte chooses a sequence (entropy mode, fields, regions of interest, two
// layers, monochrome) whose parameter sets and slice headers the test writer
// makes valid; the rest of the input is the slice data of an I picture and
// then of a P picture, so that every mutation reaches the macroblock layer
// of both entropy modes.
#include <cstdint>
#include <vector>

#include "svac/svac_internal.h"
#include "svac/tests/svac_stream_writer.h"
#include "svac/tests/svac_test_util.h"
#include "svac/tests/svac_vlc_writer.h"

namespace {

const media::svac::VlcTableSet kTables = svac_test::MakeTestTables();

std::vector<uint8_t> Slice(int nalType, const svac_test::SliceHeader& h, const svac_test::Sps& s,
                           const svac_test::Pps& p, const uint8_t* data, size_t size) {
  svac_test::BitWriter w;
  svac_test::WriteSliceHeader(&w, h, s, p);
  if (p.entropy) w.AlignZero();
  for (size_t i = 0; i < size; ++i) w.Put(data[i], 8);
  w.Trailing();
  return svac_test::Nal(nalType, w.bytes());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 14)) return 0;
  const uint8_t control = data[0];
  svac_test::Sps sps;
  sps.widthMbs = 3;
  sps.heightMbs = 2;
  sps.frameOnly = !(control & 2);
  sps.roi = (control >> 2) & 1;
  sps.scalable = (control >> 3) & 1;
  sps.chromaFormat = (control & 0x40) ? 0 : 1;
  svac_test::Pps pps;
  pps.entropy = control & 1;
  pps.lfDisable = (control >> 4) & 1;
  pps.fixedPicQp = (control >> 5) & 1;
  if (sps.roi) {
    pps.rois = {{1, 4}, {2, 2}};
    pps.bgSkipBase = 1;
  }
  svac_test::Decoder dec;
  if (dec.Create(48 << sps.scalable, 32 << sps.scalable, sps.scalable) != SVACDEC_OK) return 0;
  media::svac::SetVlcTables(dec.handle, (control & 0x80) ? &kTables : nullptr);
  const uint8_t* payload = data + 1;
  const size_t n = size - 1;
  const int layers = sps.scalable ? 2 : 1;
  const int fields = sps.frameOnly ? 1 : 2;
  for (int picture = 0; picture < 2; ++picture) {
    std::vector<uint8_t> au = svac_test::Nal(7, svac_test::SpsPayload(sps));
    svac_test::Append(&au, svac_test::Nal(8, svac_test::PpsPayload(pps, sps)));
    for (int layer = 0; layer < layers; ++layer) {
      for (int field = 0; field < fields; ++field) {
        svac_test::SliceHeader h;
        h.idr = picture == 0;
        h.frameNum = picture;
        h.sliceType = picture == 0 ? 2 : 0;
        h.field = !sps.frameOnly;
        h.bottom = field;
        h.firstMb = sps.roi ? (control >> 5) % 3 : 0;
        const int nalType = (picture == 0 ? 2 : 1) + 2 * layer;
        svac_test::Append(&au, Slice(nalType, h, sps, pps, payload, n));
      }
    }
    dec.Decode(au);
  }
  return 0;
}
