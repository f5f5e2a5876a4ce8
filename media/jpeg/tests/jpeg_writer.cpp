/*
 * Builds JPEG streams for the decoder's tests, from marker segments down to single Huffman-coded
 * bits. Segments and markers go to out_ as whole bytes, while PutBits gathers bits in acc_ and
 * nacc_ and passes on full bytes, so Flush has to run before a marker that follows coded data. The
 * codes come from the decoder's own default tables, the same ones DhtDefault writes out.
 * EncodeSequential writes the headers, then for each scan an SOS and the data from EncodeScan,
 * which walks the blocks with ForEachScanBlock and codes the test's coefficients with EncodeBlock.
 */
#include "jpeg/tests/jpeg_writer.h"

#include <algorithm>
#include <cstdlib>

#include "jpeg/mjpeg_context.h"

namespace {

// Both arrays are indexed by symbol. A size of 0 marks a symbol the table has no code for;
// PutSymbol then writes no bits.
struct CodeTable {
  uint16_t code[256] = {};
  uint8_t size[256] = {};
};

// Canonical codes of one table (T.81 Annex C).
CodeTable MakeCodes(const MjpegHuffTable& t) {
  CodeTable c;
  int code = 0, index = 0;
  for (int len = 1; len <= 16; ++len) {
    for (int i = 0; i < t.bits[len]; ++i, ++code, ++index) {
      c.code[t.vals[index]] = static_cast<uint16_t>(code);
      c.size[t.vals[index]] = static_cast<uint8_t>(len);
    }
    // The next length starts from the next free code with a zero bit appended: one code of length
    // 2 and two of length 3 come out as 00, 010 and 011.
    code <<= 1;
  }
  return c;
}

struct DefaultCodes {
  MjpegHuffTable dc[2], ac[2];
  CodeTable dcCodes[2], acCodes[2];
  DefaultCodes() {
    // Static storage keeps the context off the stack and zeroed before the tables are installed.
    static MjpegDecContext context;
    MjpegDec_InstallDefaultTables(&context);
    for (int i = 0; i < 2; ++i) {
      dc[i] = context.dc[i];
      ac[i] = context.ac[i];
      dcCodes[i] = MakeCodes(dc[i]);
      acCodes[i] = MakeCodes(ac[i]);
    }
  }
};

const DefaultCodes& Codes() {
  static const DefaultCodes codes;
  return codes;
}

// The bit length of the absolute value: 0 gives 0, while 5 and -5 both give 3.
int Category(int v) {
  int a = std::abs(v), s = 0;
  while (a) {
    ++s;
    a >>= 1;
  }
  return s;
}

// Negative values are offset so that their top bit is 0: -5 in 3 bits is -5 + 8 - 1 = 2, written
// 010, while 5 is written 101.
uint32_t Magnitude(int v, int s) { return v < 0 ? uint32_t(v + (1 << s) - 1) : uint32_t(v); }

int CeilDiv(int a, int b) { return (a + b - 1) / b; }

}  // namespace

// The length counts its own two bytes but not the marker, so a payload may hold at most 65533
// bytes.
void JpegWriter::Segment(uint8_t marker, const std::vector<uint8_t>& payload) {
  Marker(marker);
  size_t len = payload.size() + 2;
  out_.push_back(uint8_t(len >> 8));
  out_.push_back(uint8_t(len));
  out_.insert(out_.end(), payload.begin(), payload.end());
}

void JpegWriter::Dqt(int tq, uint8_t value) {
  std::vector<uint8_t> p(65, value);
  p[0] = uint8_t(tq);
  Segment(0xDB, p);
}

void JpegWriter::Sof(uint8_t marker, int width, int height, const std::vector<TestComponent>& comps) {
  std::vector<uint8_t> p = {8, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width),
                            uint8_t(comps.size())};
  for (const auto& c : comps) p.insert(p.end(), {c.id, uint8_t(c.h << 4 | c.v), c.tq});
  Segment(marker, p);
}

void JpegWriter::DhtDefault(int first) {
  std::vector<uint8_t> p;
  auto add = [&p](int tc, int th, const MjpegHuffTable& t) {
    p.push_back(uint8_t(tc << 4 | th));
    int count = 0;
    for (int len = 1; len <= 16; ++len) {
      p.push_back(t.bits[len]);
      count += t.bits[len];
    }
    p.insert(p.end(), t.vals, t.vals + count);
  };
  for (int i = 0; i < 2; ++i) {
    add(0, first + i, Codes().dc[i]);
    add(1, first + i, Codes().ac[i]);
  }
  Segment(0xC4, p);
}

void JpegWriter::Sos(const std::vector<TestComponent>& comps, int ss, int se, int ah, int al) {
  std::vector<uint8_t> p = {uint8_t(comps.size())};
  for (const auto& c : comps) p.insert(p.end(), {c.id, uint8_t(c.td << 4 | c.ta)});
  p.insert(p.end(), {uint8_t(ss), uint8_t(se), uint8_t(ah << 4 | al)});
  Segment(0xDA, p);
}

void JpegWriter::PutBits(uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    acc_ = (acc_ << 1) | ((value >> i) & 1);
    if (++nacc_ == 8) {
      uint8_t b = uint8_t(acc_);
      out_.push_back(b);
      // A data byte FF needs a zero after it, or a reader would take it for the start of a marker.
      if (b == 0xFF) out_.push_back(0x00);
      acc_ = 0;
      nacc_ = 0;
    }
  }
}

void JpegWriter::PutSymbol(bool dc, int table, int symbol) {
  const CodeTable& t = dc ? Codes().dcCodes[table & 1] : Codes().acCodes[table & 1];
  PutBits(t.code[symbol], t.size[symbol]);
}

void JpegWriter::EncodeDc(int dc, int32_t* pred, int td, int al) {
  // The predictor holds the shifted value, so al must stay the same for a whole scan. A DC of 10
  // against predictor 0 has category 4 and the extra bits 1010.
  int value = dc >> al;
  int diff = value - *pred;
  *pred = value;
  int s = Category(diff);
  PutSymbol(true, td, s);
  if (s) PutBits(Magnitude(diff, s), s);
}

void JpegWriter::EncodeBlock(const int16_t* coef, int32_t* pred, int td, int ta) {
  EncodeDc(coef[0], pred, td);
  int s, run = 0;
  for (int k = 1; k < 64; ++k) {
    int v = coef[kMjpegZigzag[k]];
    if (v == 0) {
      ++run;
      continue;
    }
    // One symbol holds a run of at most 15, so longer runs first shed F0 codes of 16 zeros each. A
    // 3 after 20 zeros becomes F0, then 42, then the bits 11.
    for (; run > 15; run -= 16) PutSymbol(false, ta, 0xF0);
    s = Category(v);
    PutSymbol(false, ta, run << 4 | s);
    PutBits(Magnitude(v, s), s);
    run = 0;
  }
  // Trailing zeros collapse into one end-of-block code. A block whose last zig-zag coefficient is
  // non-zero has none, as the reader stops at position 63 by itself.
  if (run) PutSymbol(false, ta, 0x00);
}

void JpegWriter::Flush() {
  while (nacc_) PutBits(1, 1);
}

void ForEachScanBlock(const TestPicture& pic, const std::vector<int>& comps,
                      const std::function<void(size_t, int, int, int)>& fn) {
  int hmax = 1, vmax = 1;
  for (const auto& c : pic.comps) {
    hmax = std::max<int>(hmax, c.h);
    vmax = std::max<int>(vmax, c.v);
  }
  int cols, rows;
  if (comps.size() > 1) {
    cols = CeilDiv(pic.width, 8 * hmax);
    rows = CeilDiv(pic.height, 8 * vmax);
  } else {
    const TestComponent& c = pic.comps[size_t(comps[0])];
    // A scan of one component covers just its own samples, without filling up MCUs: 20 pixels of
    // 4:2:0 luma make 3 blocks across here, but 4 in an interleaved scan.
    cols = CeilDiv(CeilDiv(pic.width * c.h, hmax), 8);
    rows = CeilDiv(CeilDiv(pic.height * c.v, vmax), 8);
  }
  int mcu = 0;
  for (int r = 0; r < rows; ++r) {
    for (int m = 0; m < cols; ++m, ++mcu) {
      for (size_t i = 0; i < comps.size(); ++i) {
        const TestComponent& c = pic.comps[size_t(comps[i])];
        int h = comps.size() > 1 ? c.h : 1, v = comps.size() > 1 ? c.v : 1;
        // Blocks run across, then down: with 2x2 factors, MCU 1 of row 0 yields (2,0), (3,0),
        // (2,1), (3,1).
        for (int j = 0; j < h * v; ++j) fn(i, m * h + j % h, r * v + j / h, mcu);
      }
    }
  }
}

void EncodeScan(JpegWriter& w, const TestPicture& pic, const std::vector<int>& comps) {
  std::vector<int32_t> pred(comps.size(), 0);
  int last = 0;
  ForEachScanBlock(pic, comps, [&](size_t i, int bx, int by, int mcu) {
    // Comparing with last lets only the first block of an MCU write the marker, and MCU 0 gets
    // none. With an interval of 2, MCU 2 is preceded by D0 and MCU 4 by D1; after D7 the count
    // wraps to D0. The predictors restart at 0 along with it.
    if (pic.restart && mcu != last && mcu % pic.restart == 0) {
      w.Flush();
      w.Marker(uint8_t(0xD0 + (mcu / pic.restart - 1) % 8));
      std::fill(pred.begin(), pred.end(), 0);
    }
    last = mcu;
    const TestComponent& c = pic.comps[size_t(comps[i])];
    int16_t coef[64] = {};
    pic.block(comps[i], bx, by, coef);
    w.EncodeBlock(coef, &pred[i], c.td, c.ta);
  });
  w.Flush();
}

std::vector<uint8_t> EncodeSequential(const TestPicture& pic) {
  JpegWriter w;
  w.Marker(0xD8);
  // Filling table slots 0 to 3 lets a component name any of them.
  for (int tq = 0; tq < 4; ++tq) w.Dqt(tq, pic.quant);
  w.Sof(0xC0, pic.width, pic.height, pic.comps);
  if (pic.dht) w.DhtDefault();
  if (pic.restart) w.Dri(pic.restart);
  std::vector<std::vector<int>> scans = pic.scans;
  if (scans.empty()) {
    scans.emplace_back();
    for (size_t i = 0; i < pic.comps.size(); ++i) scans.back().push_back(int(i));
  }
  for (const auto& scan : scans) {
    std::vector<TestComponent> list;
    for (int i : scan) list.push_back(pic.comps[size_t(i)]);
    w.Sos(list);
    EncodeScan(w, pic, scan);
  }
  w.Marker(0xD9);
  return w.bytes();
}
