// Routines that the G.723.1 decoder and encoder share: LSP inverse
// quantisation and interpolation, the adaptive codebook contribution, the
// comfort-noise excitation and SID gain coding, and the frame format. All of
// them are bit-exact with the Recommendation's fixed-point arithmetic.
#ifndef TANSOQ_AUDIO_G7231_COMMON_H
#define TANSOQ_AUDIO_G7231_COMMON_H

#include <cstdint>

#include "audio/src/g7231_tables.h"

namespace media {
namespace g7231 {

enum Rate : int16_t { kRate63 = 0, kRate53 = 1 };

// Frame kinds.
enum FrameKind : int16_t { kUntransmitted = 0, kActive = 1, kSid = 2 };

// Frame sizes in bytes by the first two bits of a frame.
constexpr int kFrameBytes[4] = {24, 20, 4, 1};

struct SubframeParams {
  int16_t acLag;   // closed-loop lag offset (0..3)
  int16_t acGain;  // adaptive codebook gain index
  int16_t mamp;    // fixed codebook gain index
  int16_t grid;
  int16_t tran;    // pulse train flag (6.3 kbit/s)
  int16_t pamp;    // pulse signs
  int32_t ppos;    // pulse positions
};

struct FrameParams {
  int16_t erased;  // 1 when the frame carried an invalid lag or gain index
  int32_t lspId;   // three 8-bit LSP indices, band 0 in bits 23..16
  int16_t olp[2];  // open-loop pitch lags of the half-frames
  SubframeParams sfs[kSubFrames];
};

// Unpacks a frame of frameBytes bytes (the size its first two bits announce);
// sets *kind and *rate (rate only for active frames).
void UnpackFrame(const uint8_t* frame, FrameParams* line, FrameKind* kind, Rate* rate);
// Packs a frame into out (24 bytes are cleared first); returns its byte count.
int PackFrame(const FrameParams& line, FrameKind kind, Rate rate, uint8_t* out);

// Inverse quantisation of the LSP vector (prevLsp is restored on return).
void LspInverse(int16_t* lsp, int16_t* prevLsp, int32_t lspId, bool erased);
// Interpolates the four subframes' LSPs and converts them to LPC (40 words).
void LspInterpolate(int16_t* qntLpc, const int16_t* currLsp, const int16_t* prevLsp);
// LSP frequencies to LPC coefficients, in place.
void LspToLpc(int16_t* lsp);

// The delayed excitation around a lag (kSubFrLen + kClPitchOrd - 1 words).
void GetResidual(int16_t* out, const int16_t* prevExc, int lag);
// The adaptive codebook contribution of a subframe.
void DecodeAdaptive(int16_t* out, const int16_t* prevExc, int olp, int lid, int gid, Rate rate);

int16_t NextRandom(int16_t* seed);
int16_t SquareRoot(int32_t num);
int16_t NormaliseVector(int16_t* v, int len);

int16_t DecodeSidGain(int16_t index);
// Quantises a sum of nq energies (nq >= 1) or, with nq 0, the stored
// excitation energy estimate.
int16_t QuantiseSidGain(const int16_t* ener, const int16_t* shEner, int nq);
// Comfort-noise excitation of a frame; updates prevExc (kPitchMax words), the
// seed and the lag and gain fields of line.
void ComfortExcitation(int16_t curGain, int16_t* prevExc, int16_t* exc, int16_t* seed, FrameParams* line,
                       Rate rate);

// Fractional division of a 32-bit numerator by a 16-bit denominator.
int16_t DivideLong(int32_t num, int16_t den);

}  // namespace g7231
}  // namespace media

#endif
