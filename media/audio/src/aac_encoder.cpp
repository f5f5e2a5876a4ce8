// AAC Low Complexity encoder: one quantiser step per channel and frame taken
// from the frame's energy, a tuning table per configuration, a leaky bit-rate
// state, block switching driven by the history of the quantiser step, and ADTS
// framing. No psychoacoustic model and none of the optional coding tools.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "audio/src/aac_tables.h"
#include "audio_codecs.h"
#include "media_result.h"
#include "audio/src/bit_writer.h"
#include "audio/src/codec_memory.h"

namespace {

using namespace aac;

constexpr int kFrame = 1024;
// The overlap is empty at creation, so the first frame codes 1024 zeros ahead of the first input
// samples. A caller lining up the decoded signal must skip that many samples.
constexpr int kPrimingDelay = 1024;
constexpr int kMaxPasses = 10;

// A row applies only on an exact match of channels, rate and bit rate; nothing is interpolated.
// bandFraction is a share of the sample rate, not of half of it: 0.25 at 16000 Hz puts the
// low-pass at 4000 Hz.
struct Tuning {
  uint32_t channels, sampleRate, bitrate;
  double stepFactor, bandFraction;  // bandFraction 0: no low-pass
};

const Tuning kTunings[] = {
    {1, 8000, 8000, 1.88, 0},       {1, 8000, 16000, 1.75, 0},      {1, 8000, 32000, 1.55, 0},
    {1, 16000, 8000, 1.95, 0.25},   {1, 16000, 16000, 1.80, 0.30},  {1, 16000, 32000, 1.67, 0.40},
    {1, 16000, 64000, 1.50, 0},     {1, 32000, 8000, 2.00, 0.15},   {1, 32000, 16000, 1.90, 0.20},
    {1, 32000, 32000, 1.80, 0.25},  {1, 32000, 64000, 1.60, 0.30},  {1, 32000, 128000, 1.40, 0.35},
    {1, 44100, 16000, 1.90, 0.15},  {1, 44100, 32000, 1.75, 0.15},  {1, 44100, 64000, 1.65, 0.25},
    {1, 44100, 128000, 1.40, 0.30}, {1, 48000, 16000, 1.90, 0.13},  {1, 48000, 32000, 1.75, 0.13},
    {1, 48000, 64000, 1.65, 0.23},  {1, 48000, 128000, 1.40, 0.28}, {2, 8000, 16000, 1.90, 0},
    {2, 8000, 32000, 1.75, 0},      {2, 8000, 64000, 1.50, 0},      {2, 16000, 16000, 1.95, 0.40},
    {2, 16000, 32000, 1.85, 0.40},  {2, 16000, 64000, 1.75, 0.45},  {2, 16000, 128000, 1.56, 0},
    {2, 32000, 16000, 2.00, 0.25},  {2, 32000, 32000, 1.90, 0.25},  {2, 32000, 64000, 1.78, 0.30},
    {2, 32000, 128000, 1.64, 0.35}, {2, 44100, 16000, 2.00, 0.15},  {2, 44100, 32000, 1.90, 0.15},
    {2, 44100, 64000, 1.80, 0.20},  {2, 44100, 128000, 1.65, 0.25}, {2, 48000, 16000, 2.00, 0.10},
    {2, 48000, 32000, 1.90, 0.15},  {2, 48000, 64000, 1.80, 0.20},  {2, 48000, 128000, 1.65, 0.25},
};

// Window state, history and overlap carry over from frame to frame, while gain, bands, books and
// spectrum are rebuilt by Transform and Quantise. offsets indexes lines and quantised alike, so
// later stages need not know how short windows were interleaved.
struct Channel {
  int windowSequence;
  int windowShape;
  int previousShape;
  // Holds 0 or kEightShort. It is set after a frame has been coded, so it first affects the window
  // choice of the next frame.
  int switchWish;
  int history[4];  // quantiser step history of this channel, oldest first
  int historyCount;
  int globalGain;
  int stepValue;  // quantiser step + 100, or 100 for a silent frame
  // One past the last band with a nonzero line, but at least 1, so a silent frame still sends one
  // section with book 0.
  int maxSfb;
  int numBands;           // bands of the layout in use
  uint16_t offsets[kMaxBandsLong + 1];  // band offsets (short: scaled by 8, interleaved)
  uint8_t book[kMaxBandsLong];
  // The previous frame's raw samples, not windowed ones, because the window for them is chosen
  // when the next frame arrives.
  int16_t overlap[kFrame];
  int32_t lines[kFrame];
  int16_t quantised[kFrame];
};

// The state lives in the caller's block and holds no pointers. AacEnc_Create zeroes the block, so
// the sums, histories and overlaps start at 0.
struct Encoder {
  static constexpr uint32_t kTag = audio::kTagAacEncoder;
  uint32_t tag;
  uint32_t channels, sampleRate, rateIndex, bitrate;
  uint32_t meanFrameBits, maxFrameBytes, channelRate;
  // 10, 20, 30, 40 and 50 percent of channelRate, ascending, because Encode stops counting at the
  // first one it does not reach.
  int64_t thresholds[5];
  int64_t deviation;  // sum of (bits written - meanFrameBits) over the frames written
  int rateState;      // quantiser offset, -5..5
  double stepFactor;
  bool lowPass;
  uint32_t bandwidth, longLines, shortLines;
  bool pending;       // input held in the overlap that no frame has finished yet
  Channel ch[2];
};

// The block callers allocate for an encoder: a fixed size, whatever the
// configuration, of which the state takes the start.
constexpr uint32_t kStateBytes = 168528;
static_assert(sizeof(Encoder) <= kStateBytes, "the encoder state fits its block");

// Writes error only on failure. A bit rate error means that the channel count and sample rate have
// rows but none with this bit rate; otherwise the sample rate is blamed.
const Tuning* FindTuning(uint32_t channels, uint32_t rate, uint32_t bitrate, int32_t* error) {
  bool rateKnown = false;
  for (const Tuning& t : kTunings) {
    if (t.channels != channels || t.sampleRate != rate) continue;
    rateKnown = true;
    if (t.bitrate == bitrate) return &t;
  }
  *error = rateKnown ? AUDIO_ERR_BITRATE : AUDIO_ERR_SAMPLE_RATE;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Transform

void Transform(Channel& c, const int16_t* pcm, int stride, const Encoder& e) {
  // The block is the previous 1024 samples followed by the new ones. The overlap must be copied
  // out before the second loop overwrites it. Null pcm stands for a frame of silence, which is how
  // a flush pushes out the last samples.
  float block[2 * kFrame];
  for (int i = 0; i < kFrame; ++i) block[i] = c.overlap[i];
  for (int i = 0; i < kFrame; ++i) {
    block[kFrame + i] = pcm ? pcm[i * stride] : 0;
    c.overlap[i] = pcm ? pcm[i * stride] : 0;
  }
  const float q = 1.0f / 32768.0f;
  // The first half of the block uses the previous frame's shape and the second half this frame's.
  // Two neighbouring frames thus window their shared samples with matching slopes, which the
  // decoder needs to cancel the aliasing.
  const int16_t* lw = LongWindow16(c.windowShape);
  const int16_t* lwPrev = LongWindow16(c.previousShape);
  const int16_t* sw = ShortWindow16(c.windowShape);
  const int16_t* swPrev = ShortWindow16(c.previousShape);
  float z[2 * kFrame];
  float coeffs[kFrame];
  float work[2 * kFrame];
  if (c.windowSequence != kEightShort) {
    for (int n = 0; n < 2 * kFrame; ++n) {
      float w;
      if (n < kFrame) {
        if (c.windowSequence == kLongStop) {
          // After short windows the long rise shrinks to 128 samples in the middle of the half:
          // 448 zeros, the short slope, then 448 ones.
          w = n < 448 ? 0.0f : n < 576 ? swPrev[n - 448] * q : 1.0f;
        } else {
          w = lwPrev[n] * q;
        }
      } else {
        const int m = n - kFrame;
        if (c.windowSequence == kLongStart) {
          // Mirror image of the stop window: flat, then the short slope read backwards, then
          // zeros, so that it meets the rise of a following short window.
          w = m < 448 ? 1.0f : m < 576 ? sw[127 - (m - 448)] * q : 0.0f;
        } else {
          w = lw[kFrame - 1 - m] * q;
        }
      }
      z[n] = block[n] * w;
    }
    ForwardMdct(z, kFrame, coeffs, work);
    const int limit = e.lowPass ? static_cast<int>(e.longLines) : kFrame;
    for (int k = 0; k < kFrame; ++k) {
      const float v = k < limit ? coeffs[k] : 0.0f;
      // Clamping to 2.0e9 keeps the rounded value within int32_t, whose limit is 2147483647.
      c.lines[k] = static_cast<int32_t>(std::lrint(std::max(-2.0e9f, std::min(2.0e9f, v))));
    }
    const BandTable& bt = LongBands(static_cast<int>(e.rateIndex));
    c.numBands = bt.numBands;
    for (int b = 0; b <= bt.numBands; ++b) c.offsets[b] = bt.offsets[b];
    return;
  }
  // Eight short windows; interleave them band by band into one group.
  const BandTable& bt = ShortBands(static_cast<int>(e.rateIndex));
  const int limit = e.lowPass ? static_cast<int>(e.shortLines) : 128;
  for (int w = 0; w < 8; ++w) {
    // The windows advance by 128 samples and are 256 long, so they cover samples 448 to 1599 of
    // the block. Only the first one overlaps the previous frame and takes its shape for the rise.
    const float* src = block + 448 + 128 * w;
    const int16_t* rise = w == 0 ? swPrev : sw;
    for (int n = 0; n < 128; ++n) z[n] = src[n] * (rise[n] * q);
    for (int n = 0; n < 128; ++n) z[128 + n] = src[128 + n] * (sw[127 - n] * q);
    ForwardMdct(z, 128, coeffs, work);
    for (int b = 0; b < bt.numBands; ++b) {
      const int start = bt.offsets[b], width = bt.offsets[b + 1] - start;
      int32_t* dst = c.lines + 8 * start + w * width;
      for (int i = 0; i < width; ++i) {
        const int k = start + i;
        const float v = k < limit ? coeffs[k] : 0.0f;
        dst[i] = static_cast<int32_t>(std::lrint(v));
      }
    }
  }
  c.numBands = bt.numBands;
  // With offsets scaled by 8, an interleaved band is one contiguous run, and Quantise and
  // PutChannelStream handle it like a long band.
  for (int b = 0; b <= bt.numBands; ++b) c.offsets[b] = static_cast<uint16_t>(8 * bt.offsets[b]);
}

// ---------------------------------------------------------------------------
// Huffman bit counting and writing of one band

int EscapeBits(int v) {  // v >= 16
  // n is how far the value outgrows five bits. 16 gives n = 0 and 5 bits, 32 gives n = 1 and 7
  // bits, and the largest value 8191 gives n = 8 and 21 bits.
  int n = 0;
  while ((v >> (n + 5)) != 0) ++n;
  return 2 * n + 5;
}

// The prefix conveys n, so the value's leading one is left out. For 40, n is 1: the prefix is
// binary 10, then 40 - 32 = 8 follows in 5 bits, 7 in total, as EscapeBits counts.
template <class Sink>
void PutEscape(Sink& s, int v) {
  int n = 0;
  while ((v >> (n + 5)) != 0) ++n;
  s.Put((1u << (n + 1)) - 2u, n + 1);  // n ones, then a zero
  s.Put(static_cast<uint32_t>(v) & ((1u << (n + 4)) - 1u), n + 4);
}

// Reads the tuple as digits of one number, first value most significant. Signed books shift values
// to start at 0: (1, -1, 0, 1) gives 27 * 2 + 0 + 3 * 1 + 2 = 59. The caller must have picked a
// book whose range holds the values.
int TupleIndex(int book, const int16_t* q) {
  const int mod = BookModulus(book);
  if (BookDimension(book) == 4) {
    if (BookUnsigned(book)) return 27 * std::abs(q[0]) + 9 * std::abs(q[1]) + 3 * std::abs(q[2]) + std::abs(q[3]);
    return 27 * (q[0] + 1) + 9 * (q[1] + 1) + 3 * (q[2] + 1) + (q[3] + 1);
  }
  if (BookUnsigned(book)) {
    // Magnitudes from 16 up share index 16; CodeBand then sends the real value as an escape.
    const int y = std::min<int>(std::abs(q[0]), 16), z = std::min<int>(std::abs(q[1]), 16);
    return y * mod + z;
  }
  return (q[0] + 4) * mod + (q[1] + 4);
}

// Bits of one band (or group band) coded with a book, or writes them.
template <class Sink>
uint32_t CodeBand(Sink* sink, int book, const int16_t* q, int count) {
  const Codebook& cb = GetCodebook(book);
  const int dim = BookDimension(book);
  const bool uns = BookUnsigned(book);
  uint32_t bits = 0;
  // count must be a multiple of the book's dimension, or the last tuple would read beyond the
  // band. The order within a tuple is fixed: codeword, signs, then escapes.
  for (int i = 0; i < count; i += dim) {
    const int idx = TupleIndex(book, q + i);
    bits += cb.bits[idx];
    if (sink) sink->Put(cb.codes[idx], cb.bits[idx]);
    // Unsigned books index magnitudes only, so nonzero values get a sign bit, 1 for negative.
    // Zeros get none, as the decoder already knows them from the codeword.
    if (uns) {
      for (int j = 0; j < dim; ++j) {
        if (q[i + j] != 0) {
          ++bits;
          if (sink) sink->Put(q[i + j] < 0 ? 1 : 0, 1);
        }
      }
    }
    if (book == kEscBook) {
      for (int j = 0; j < 2; ++j) {
        const int a = std::abs(q[i + j]);
        if (a >= 16) {
          bits += static_cast<uint32_t>(EscapeBits(a));
          if (sink) PutEscape(*sink, a);
        }
      }
    }
  }
  return bits;
}

int ChooseBook(const int16_t* q, int count) {
  int largest = 0;
  for (int i = 0; i < count; ++i) largest = std::max(largest, std::abs(static_cast<int>(q[i])));
  // Rows are picked by the largest magnitude in the band, and a 0 ends a row early. Book 3 stands
  // in two rows because it can hold both magnitudes 1 and 2.
  static const int kCandidates[7][3] = {{0, 0, 0}, {1, 2, 3}, {3, 4, 5}, {5, 6, 7},
                                        {7, 8, 9}, {9, 10, 0}, {11, 0, 0}};
  int row;
  if (largest == 0) return 0;
  if (largest == 1) row = 1;
  else if (largest == 2) row = 2;
  else if (largest <= 4) row = 3;
  else if (largest <= 7) row = 4;
  else if (largest <= 12) row = 5;
  else return kEscBook;
  int best = 0;
  uint32_t bestBits = UINT32_MAX;
  for (int k = 0; k < 3; ++k) {
    const int book = kCandidates[row][k];
    if (book == 0) break;
    // The null sink makes CodeBand count only. The same function writes the band later, so the
    // size compared here is the size sent.
    const uint32_t bits = CodeBand<audio::BitCounter>(nullptr, book, q, count);
    if (bits < bestBits) {  // ties keep the lower book
      bestBits = bits;
      best = book;
    }
  }
  return best;
}

// ---------------------------------------------------------------------------
// Quantisation

void Quantise(Encoder& e, Channel& c, float boost) {
  // The sum saturates rather than wraps: a line at the clamp of 2.0e9 squares to 4e18, and five of
  // those already exceed 64 bits.
  uint64_t sum = 0;
  int last = 0;
  for (int k = 0; k < kFrame; ++k) {
    const int64_t v = c.lines[k];
    if (v != 0) last = k;
    const uint64_t sq = static_cast<uint64_t>(v * v);
    sum = sum > UINT64_MAX - sq ? UINT64_MAX : sum + sq;
  }
  // Averages up to the last nonzero line, so the empty range above a low-pass does not dilute the
  // energy. With all lines zero, last stays 0 and the divisor is 1.
  const uint64_t energy = sum / static_cast<uint64_t>(last + 1);
  int log2e = 0;
  for (uint64_t t = energy; t > 1; t >>= 1) ++log2e;
  // The step grows with the logarithm of the energy. Energy 1000000 gives log2e = 19; with factor
  // 1.65 that is 31.35, so step 31. On the second pass the boost of 0.4 makes it 38.
  const int step = static_cast<int>((e.stepFactor + static_cast<double>(boost)) * log2e);
  int s = step + e.rateState;
  // Silence is decided before s is raised to the finest step allowed. The cut at 128 keeps s at
  // 127 or below and so the gain at 223 or below, within its 8-bit field.
  const bool silent = step == 0 || s >= 128;
  // Never so fine a step that the largest line would pass the largest
  // codable value 8191: T(s) >= peak / 8191^(4/3).
  uint32_t peak = 0;
  for (int k = 0; k <= last; ++k) peak = std::max(peak, static_cast<uint32_t>(std::abs(static_cast<int64_t>(c.lines[k]))));
  // Peaks up to 82556 pass at step 0. A peak of 200000 needs 6, since step 5 reaches only about
  // 196350 and step 6 about 233500.
  int finest = 0;
  while (finest < 127 && std::pow(2.0, (finest - 4) / 4.0) * 165113.0 < peak) ++finest;
  if (s < finest) s = finest;
  // Must come before the silent return: a silent frame sends book[0], which would otherwise be
  // left from an earlier frame or pass.
  std::memset(c.book, 0, sizeof(c.book));
  if (silent) {
    std::memset(c.quantised, 0, sizeof(c.quantised));
    c.globalGain = 100;
    c.stepValue = 100;
    c.maxSfb = 1;
    return;
  }
  // Step T(s) = 2^((s - 4) / 4); the first thresholds T n^(4/3) decide q <= 3.
  const double t = std::pow(2.0, (s - 4) / 4.0);
  double thr[4];
  // For s = 4 the step is 1 and the thresholds are 1, 3, 4 and 6. A line of 5 passes three of them
  // and becomes 3; a line of 7 passes all four and takes the power formula, which gives 4.
  for (int n = 1; n <= 4; ++n) thr[n - 1] = std::nearbyint(t * std::pow(n, 4.0 / 3.0));
  const double inv = 1.0 / t;
  for (int k = 0; k < kFrame; ++k) {
    const int32_t x = c.lines[k];
    const double a = std::fabs(static_cast<double>(x));
    int q = 0;
    if (a > thr[3]) {
      q = std::max(4, static_cast<int>(std::pow(a * inv, 0.75)));
      q = std::min(q, 8191);
    } else {
      while (q < 4 && a > thr[q]) ++q;
    }
    c.quantised[k] = static_cast<int16_t>(x < 0 ? -q : q);
  }
  // The decoder scales by 2^((sf - 100) / 4): sf = s + 96 reproduces T(s).
  c.globalGain = s + 96;
  c.stepValue = s + 100;
  c.maxSfb = 1;
  for (int b = 0; b < c.numBands; ++b) {
    const int start = c.offsets[b], width = c.offsets[b + 1] - start;
    c.book[b] = static_cast<uint8_t>(ChooseBook(c.quantised + start, width));
    if (c.book[b] != 0) c.maxSfb = b + 1;
  }
}

void FeedSwitchHistory(Channel& c) {
  const int v = c.stepValue;
  // The first four frames only fill the history, so no switch can be asked for before the fifth.
  if (c.historyCount < 4) {
    c.history[c.historyCount++] = v;
    c.switchWish = 0;
    return;
  }
  c.history[0] = c.history[1];
  c.history[1] = c.history[2];
  c.history[2] = c.history[3];
  c.history[3] = v;
  // Sums the three jumps between neighbouring entries. Steps 100, 100, 100, 131, as when sound
  // follows silence, give 31 and ask for short windows. A jump stays in the history for three
  // frames, so one alone of 25 or more holds the wish that long.
  const int change = std::abs(c.history[1] - c.history[0]) + std::abs(c.history[2] - c.history[1]) +
                     std::abs(c.history[3] - c.history[2]);
  c.switchWish = change < 25 ? 0 : kEightShort;
}

// ---------------------------------------------------------------------------
// Bitstream

template <class Sink>
void PutChannelStream(Sink& s, const Encoder& e, const Channel& c) {
  (void)e;
  // Fields must follow in exactly this order, since the decoder derives later ones from earlier
  // ones: the sections tell it which bands have a scale factor and spectral data.
  s.Put(static_cast<uint32_t>(c.globalGain), 8);
  // ics_info
  s.Put(0, 1);
  s.Put(static_cast<uint32_t>(c.windowSequence), 2);
  s.Put(static_cast<uint32_t>(c.windowShape), 1);
  const bool isShort = c.windowSequence == kEightShort;
  if (isShort) {
    s.Put(static_cast<uint32_t>(c.maxSfb), 4);
    s.Put(0x7F, 7);  // one group of eight windows
  } else {
    s.Put(static_cast<uint32_t>(c.maxSfb), 6);
    s.Put(0, 1);  // no prediction
  }
  // section_data
  const int lenBits = isShort ? 3 : 5;
  // The largest length code means that more follows, so a run of exactly that length needs a
  // closing 0. Seven bands in a short frame are sent as 7, 0 and ten as 7, 3.
  const int esc = (1 << lenBits) - 1;
  for (int b = 0; b < c.maxSfb;) {
    int end = b + 1;
    while (end < c.maxSfb && c.book[end] == c.book[b]) ++end;
    s.Put(c.book[b], 4);
    int run = end - b;
    while (run >= esc) {
      s.Put(static_cast<uint32_t>(esc), lenBits);
      run -= esc;
    }
    s.Put(static_cast<uint32_t>(run), lenBits);
    b = end;
  }
  // scale_factor_data: every coded band carries the global gain (difference 0)
  const Codebook& sf = GetCodebook(0);
  for (int b = 0; b < c.maxSfb; ++b) {
    // Bands with book 0 have no scale factor. The first difference is taken from the global gain
    // itself, so zero is right for the first coded band as well.
    if (c.book[b] != 0) s.Put(sf.codes[60], sf.bits[60]);
  }
  s.Put(0, 1);  // pulse_data_present
  s.Put(0, 1);  // tns_data_present
  s.Put(0, 1);  // gain_control_data_present
  for (int b = 0; b < c.maxSfb; ++b) {
    if (c.book[b] == 0) continue;
    const int start = c.offsets[b], width = c.offsets[b + 1] - start;
    CodeBand<Sink>(&s, c.book[b], c.quantised + start, width);
  }
}

// Runs once per pass with a counter and once with the real writer. frameBytes may be 0 while
// counting because its field is 13 bits wide whatever the value.
template <class Sink>
void PutFrame(Sink& s, const Encoder& e, uint32_t frameBytes) {
  s.Put(0xFFF, 12);
  s.Put(1, 1);  // MPEG-2
  s.Put(0, 2);  // layer
  s.Put(1, 1);  // no CRC
  s.Put(1, 2);  // profile: Low Complexity
  s.Put(e.rateIndex, 4);
  s.Put(0, 1);
  s.Put(e.channels, 3);
  s.Put(0, 4);
  // The length covers the header too, as the bits are counted from the start of the sync word.
  s.Put(frameBytes, 13);
  s.Put(0x7FF, 11);
  s.Put(0, 2);
  if (e.channels == 1) {
    s.Put(0, 3);  // single channel element
    s.Put(0, 4);
    PutChannelStream(s, e, e.ch[0]);
  } else {
    s.Put(1, 3);  // channel pair element without common window
    s.Put(0, 4);
    s.Put(0, 1);
    PutChannelStream(s, e, e.ch[0]);
    PutChannelStream(s, e, e.ch[1]);
  }
  s.Put(7, 3);  // end
}

// A wish from one channel switches both, so they stay in the same sequence. Short windows are
// reached through a start window and left through a stop window: a wish lasting three frames gives
// start, short, short, stop, then long again. The stored sequence is still the previous frame's
// when this runs.
void ChooseWindows(Encoder& e) {
  bool wantShort = false;
  for (uint32_t i = 0; i < e.channels; ++i) wantShort |= e.ch[i].switchWish == kEightShort;
  for (uint32_t i = 0; i < e.channels; ++i) {
    Channel& c = e.ch[i];
    const int last = c.windowSequence;
    if (wantShort) {
      c.windowSequence = (last == kOnlyLong || last == kLongStop) ? kLongStart : kEightShort;
    } else {
      c.windowSequence = (last == kLongStart || last == kEightShort) ? kLongStop : kOnlyLong;
    }
  }
}

// Codes one frame: kOk, or kErrNoBuffer (nothing written) when the frame
// would reach the encoder's frame budget.
media::Result Encode(Encoder& e, const int16_t* pcm, AudioEncIo* io) {
  // Windows must be chosen before Transform, which reads the sequence and fills the lines and band
  // layout that Quantise needs.
  ChooseWindows(e);
  for (uint32_t i = 0; i < e.channels; ++i) {
    // Samples are interleaved, so each channel starts at its own index and steps by the channel
    // count.
    Transform(e.ch[i], pcm ? pcm + i : nullptr, static_cast<int>(e.channels), e);
  }
  uint32_t bits = 0;
  // Each further pass coarsens the step until the frame fits its budget.
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    const float boost = 0.4f * static_cast<float>(pass);
    // Quantise leaves the lines untouched, so a pass starts again from the full spectrum rather
    // than from the previous pass's result.
    for (uint32_t i = 0; i < e.channels; ++i) Quantise(e, e.ch[i], boost);
    audio::BitCounter counter;
    PutFrame(counter, e, 0);
    bits = counter.Bits();
    if ((bits + 7) / 8 < e.maxFrameBytes) break;
  }
  // Runs after the last pass so the history gets one entry per frame, and before the size check so
  // it advances even when the frame is refused, just as the overlap already has.
  for (uint32_t i = 0; i < e.channels; ++i) {
    FeedSwitchHistory(e.ch[i]);
    e.ch[i].previousShape = e.ch[i].windowShape;
  }
  const uint32_t bytes = (bits + 7) / 8;
  if (bytes >= e.maxFrameBytes) return media::kErrNoBuffer;
  // The writer's limit is a constant, not a length taken from io, so the caller's buffer is
  // expected to hold AACENC_MAX_OUTPUT_BYTES.
  audio::BitWriter writer(io->output, AACENC_MAX_OUTPUT_BYTES);
  PutFrame(writer, e, bytes);
  writer.Finish();
  io->outputLength = static_cast<int32_t>(writer.Bytes());

  // Bit-rate state: m weighs the deviation of the frames before (0.7) and
  // half this frame's; the quantiser offset of the next frame is the number
  // of thresholds |m| reaches, with m's sign.
  const int64_t d = static_cast<int64_t>(bits) - static_cast<int64_t>(e.meanFrameBits);
  // 22938 / 32768 is about 0.7. With a deviation of 10000 and a frame 1000 bits too long, m is
  // 7000 + 500 = 7500. At a channelRate of 32000 the thresholds 3200 and 6400 are reached, so the
  // next frame's step is 2 coarser.
  const int64_t m = ((e.deviation * 22938) >> 15) + (d >> 1);
  e.deviation += d;
  const int64_t mag = m < 0 ? -m : m;
  int level = 0;
  while (level < 5 && mag >= e.thresholds[level]) ++level;
  e.rateState = m < 0 ? -level : level;
  return media::kOk;
}

// The one place where the encoder's results become the codes of its interface.
int32_t ExportedCode(media::Result r) {
  // Encode fails only when a frame exceeds its budget, so one error code is enough. A new failure
  // in Encode would need its own case here.
  return r == media::kOk ? AUDIO_OK : AUDIO_ERR_OUTPUT_SPACE;
}

}  // namespace

extern "C" {

// Counts one channel: 1024 samples of 16 bits, 2048 bytes. A stereo frame reads twice that from
// pcm.
int32_t AacEnc_GetFrameBytes(uint32_t* bytes) {
  if (!bytes) return AUDIO_ERR_NULL;
  *bytes = 2 * kFrame;
  return AUDIO_OK;
}

// Checks ranges only. 24000 Hz passes here but has no tuning row, so AacEnc_Create refuses it.
int32_t AacEnc_GetMemSize(const AudioCodecParam* param, CodecMemRecord* mem) {
  if (!param || !mem) return AUDIO_ERR_NULL;
  if (param->channels == 0 || param->channels > 2) return AUDIO_ERR_CHANNELS;
  if (param->bitrate < 8000 || param->bitrate > 128000) return AUDIO_ERR_BITRATE;
  if (param->sampleRate < 8000 || param->sampleRate > 48000) return AUDIO_ERR_SAMPLE_RATE;
  if (param->mode < 1 || param->mode > 3) return AUDIO_ERR_MODE;
  return audio::AnswerMemSize(mem, kStateBytes, 128);
}

int32_t AacEnc_Create(const AudioCodecParam* param, const CodecMemRecord* mem, void** handle) {
  if (!param || !mem || !handle || !mem->base) return AUDIO_ERR_NULL;
  if (param->sampleRate < 8000 || param->sampleRate > 48000) return AUDIO_ERR_SAMPLE_RATE;
  if (param->channels < 1 || param->channels > 2) return AUDIO_ERR_CHANNELS;
  if (param->mode < 1 || param->mode > 3) return AUDIO_ERR_MODE;
  CodecMemRecord query{};
  const int32_t r = AacEnc_GetMemSize(param, &query);
  if (r != AUDIO_OK) return r;
  // The size must equal the answer of AacEnc_GetMemSize; a larger block is refused too.
  if (mem->size != query.size) return AUDIO_ERR_MEMORY_SIZE;
  if (reinterpret_cast<uintptr_t>(mem->base) % query.alignment != 0) return AUDIO_ERR_MEMORY_SIZE;
  // The block is wiped before the tuning lookup, so its contents are lost even if creation then
  // fails. The handle is written only on success.
  std::memset(mem->base, 0, mem->size);
  int32_t error = AUDIO_OK;
  const Tuning* t = FindTuning(param->channels, param->sampleRate, param->bitrate, &error);
  if (!t) return error;

  Encoder* e = new (mem->base) Encoder();
  e->channels = param->channels;
  e->sampleRate = param->sampleRate;
  e->rateIndex = static_cast<uint32_t>(SampleRateIndex(param->sampleRate));
  e->bitrate = param->bitrate;
  e->stepFactor = t->stepFactor;
  e->lowPass = t->bandFraction > 0;
  e->bandwidth = static_cast<uint32_t>(param->sampleRate * t->bandFraction);
  const uint32_t nyquist = param->sampleRate / 2;
  // At 44100 Hz with fraction 0.25 the bandwidth is 11025 Hz, half of 22050, so 512 + 1 = 513 long
  // lines and 64 + 1 = 65 short lines are kept.
  e->longLines = e->lowPass ? std::min<uint32_t>(1024, e->bandwidth * 1024 / nyquist + 1) : 1024;
  e->shortLines = e->lowPass ? std::min<uint32_t>(128, e->bandwidth * 128 / nyquist + 1) : 128;
  // The fraction is dropped: 128000 bit/s at 48000 Hz gives 2730 bits per frame.
  e->meanFrameBits = static_cast<uint32_t>(static_cast<uint64_t>(param->bitrate) * kFrame / param->sampleRate);
  e->maxFrameBytes = 768 * param->channels;
  // mode scales the thresholds, so a higher mode lets the output stray further from the mean
  // before the quantiser offset reacts.
  e->channelRate = param->bitrate * param->mode / param->channels;
  for (int i = 0; i < 5; ++i) e->thresholds[i] = static_cast<int64_t>((i + 1) * e->channelRate * 0.1);
  for (int i = 0; i < 2; ++i) {
    Channel& c = e->ch[i];
    c.windowSequence = kOnlyLong;
    c.windowShape = 1;
    c.previousShape = 1;
  }
  // Build the shared tables now rather than inside the first frame.
  (void)GetCodebook(0);
  (void)LongWindow16(1);
  *handle = audio::Tag(e);
  return AUDIO_OK;
}

int32_t AacEnc_EncodeFrame(void* handle, AudioEncIo* io) {
  Encoder* e = nullptr;
  const int32_t opened = audio::OpenFrameCall(handle, io, &e);
  if (opened != AUDIO_OK) return opened;
  if (!io->pcm || !io->output) return AUDIO_ERR_NULL;
  // Set before encoding because the overlap takes in the new samples even when the frame is
  // refused, and a flush must still code them.
  e->pending = true;
  return ExportedCode(Encode(*e, io->pcm, io));
}

int32_t AacEnc_Flush(AACENC_HANDLE handle, AudioEncIo* io) {
  Encoder* e = audio::TaggedState<Encoder>(handle);
  if (!e) return AUDIO_ERR_HANDLE;
  if (!io) return AUDIO_ERR_NULL;
  // Cleared before the remaining checks, so a flush with nothing pending reports success with no
  // output.
  io->outputLength = 0;
  if (!io->output) return AUDIO_ERR_NULL;
  if (!e->pending) return AUDIO_OK;
  // A second flush without new input in between therefore produces nothing.
  e->pending = false;
  return ExportedCode(Encode(*e, nullptr, io));
}

int32_t AacEnc_GetDelay(AACENC_HANDLE handle, uint32_t* samples) {
  Encoder* e = audio::TaggedState<Encoder>(handle);
  if (!e) return AUDIO_ERR_HANDLE;
  if (!samples) return AUDIO_ERR_NULL;
  *samples = kPrimingDelay;
  return AUDIO_OK;
}

}  // extern "C"
