// A small baseline JPEG writer for test pictures: flat quantisation tables,
// the default Huffman tables, sequential scans built from quantised
// coefficient blocks given by the test, and the raw pieces (segments, codes,
// bits, markers) that malformed pictures are made of.
#ifndef MEDIA_JPEG_TESTS_JPEG_WRITER_H
#define MEDIA_JPEG_TESTS_JPEG_WRITER_H

#include <cstdint>
#include <functional>
#include <vector>

struct TestComponent {
  uint8_t id, h, v;
  uint8_t tq = 0, td = 0, ta = 0;
};

// Fills the quantised coefficients (row-major, DC level-shifted as coded:
// sample value - 128 for a flat block with quantiser 8) of block (bx, by) of
// component comp; the array is zero on entry.
using BlockSource = std::function<void(int comp, int bx, int by, int16_t* coef)>;

class JpegWriter {
 public:
  std::vector<uint8_t>& bytes() { return out_; }

  void Marker(uint8_t m) { out_.insert(out_.end(), {0xFF, m}); }
  void Raw(std::initializer_list<uint8_t> b) { out_.insert(out_.end(), b); }
  // A segment with its length field.
  void Segment(uint8_t marker, const std::vector<uint8_t>& payload);
  void Dqt(int tq, uint8_t value);  // a table of one value everywhere
  void Sof(uint8_t marker, int width, int height, const std::vector<TestComponent>& comps);
  void DhtDefault(int first = 0);   // the default tables as tables first and first + 1
  void Dri(int interval) { Segment(0xDD, {uint8_t(interval >> 8), uint8_t(interval)}); }
  void Sos(const std::vector<TestComponent>& comps, int ss = 0, int se = 63, int ah = 0, int al = 0);

  // Entropy-coded data with the default tables.
  void PutBits(uint32_t value, int n);
  void PutSymbol(bool dc, int table, int symbol);
  // Codes a DC value (shifted right by al) against the predictor.
  void EncodeDc(int dc, int32_t* pred, int td, int al = 0);
  // Codes one block (quantised, row-major) against the DC predictor. Tables
  // 2 and 3 code as 0 and 1.
  void EncodeBlock(const int16_t* coef, int32_t* pred, int td, int ta);
  void Flush();  // pads the last byte with ones

 private:
  std::vector<uint8_t> out_;
  uint64_t acc_ = 0;
  int nacc_ = 0;
};

// A sequential picture: SOI, flat quantisation tables (value quant), SOF0,
// the default Huffman tables (unless dht is false), DRI when restart > 0, the
// scans (scans lists the components of each; empty: one scan with all of
// them) and EOI.
struct TestPicture {
  int width = 16, height = 16;
  std::vector<TestComponent> comps;
  int restart = 0;
  std::vector<std::vector<int>> scans;
  BlockSource block;
  uint8_t quant = 8;
  bool dht = true;
};

std::vector<uint8_t> EncodeSequential(const TestPicture& pic);

// Calls fn(index in comps, block x, block y, MCU number) for every block of
// a scan of the given components of pic's frame, in the scan's order.
void ForEachScanBlock(const TestPicture& pic, const std::vector<int>& comps,
                      const std::function<void(size_t, int, int, int)>& fn);

// Writes the entropy-coded data of one scan of pic's frame.
void EncodeScan(JpegWriter& w, const TestPicture& pic, const std::vector<int>& comps);

#endif  // MEDIA_JPEG_TESTS_JPEG_WRITER_H
