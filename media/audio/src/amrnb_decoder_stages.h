// What the stages of the narrow-band speech decoder share: the constants,
// the arithmetic helpers and the stage routines called from other files.
// Every routine computes in 32-bit integers exactly as the reference's
// 16/32-bit saturating operators do for the values that reach it; where the
// reference's running sums may leave the 32-bit range, the sums are formed in
// 64 bits and brought back modulo 2^32 (Wrap) at the point where the
// reference stores them, so the saturation tests that follow see the same
// values without signed overflow.
#ifndef TANSOQ_AUDIO_AMRNB_DECODER_STAGES_H
#define TANSOQ_AUDIO_AMRNB_DECODER_STAGES_H

#include <cstdint>
#include <cstring>

#include "amrnb_decoder_core.h"
#include "speech_math.h"

namespace media {
namespace amrnb {

using speech_math::Word16;

constexpr int kMp1 = kOrder + 1;
constexpr int kPitchMin = 20;
constexpr int kPitchMinMR122 = 18;
constexpr int kLsfGap = 205;
constexpr int32_t kLspPredFacMR122 = 21299;
constexpr int32_t kAlpha = 29491;
constexpr int32_t kOneAlpha = 3277;
constexpr int32_t kAlpha122 = 31128;
constexpr int32_t kOneAlpha122 = 1639;
constexpr int32_t kMinEnergy = -14336;
constexpr int32_t kMinEnergyMR122 = -2381;
constexpr int32_t kPnInitialSeed = 0x70816958;
constexpr int32_t kMeanEnerMR122 = 783741;
constexpr int32_t kSharpMax = 13017;
constexpr int32_t kExpConst = 5243;
constexpr int32_t kMax16 = 32767;
constexpr int32_t kMax32 = 0x7fffffff;
constexpr int kDtxMaxEmptyThresh = 50;
constexpr int kDtxElapsedFramesThresh = 24 + 7 - 1;
constexpr int kDtxHangConst = 7;
constexpr int32_t kAgcFac = 29491;

enum Mode { MR475 = 0, MR515, MR59, MR67, MR74, MR795, MR102, MR122, MRDTX };

constexpr int32_t kLspInit[kOrder] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};

// Frame kinds, indexed by RxFrameType.
constexpr uint8_t kSpeechBad[8] = {0, 0, 1, 1, 0, 0, 0, 1};
constexpr uint8_t kSid[8] = {0, 0, 0, 0, 1, 1, 1, 0};
constexpr uint8_t kDtx[8] = {0, 0, 0, 0, 1, 1, 1, 1};
constexpr uint8_t kMute[8] = {0, 0, 0, 0, 1, 0, 1, 1};

// Value modulo 2^32 as a signed 32-bit number.
inline int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
// Left shift modulo 2^32 (also for negative values).
inline int32_t Shl(int32_t v, int n) { return static_cast<int32_t>(static_cast<uint32_t>(v) << n); }
inline int32_t Abs32(int32_t v) { return v < 0 ? -v : v; }
inline int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

inline void CopyWords(int32_t* dst, const int32_t* src, int n) { std::memmove(dst, src, sizeof(int32_t) * n); }
inline void ZeroWords(int32_t* dst, int n) { std::memset(dst, 0, sizeof(int32_t) * n); }
inline int32_t InvSqrt(int32_t x) { return speech_math::InvSqrt(x); }

// Defined in amrnb_lsp.cpp.
// LSF (0..16383 covering 0..4 kHz) to LSP in the cosine domain. The table
// index is kept inside the table for LSFs that only corrupt parameters reach.
void LsfToLsp(const int32_t* lsf, int32_t* lsp);

void LspToLsf(const int32_t* lsp, int32_t* lsf);

void ReorderLsf(int32_t* lsf, int32_t minDist);

void DecodeLsf3(LsfState* st, int mode, int bfi, const int16_t* indice, int32_t* lsp1q);

void DecodeLsf5(LsfState* st, int bfi, const int16_t* indice, int32_t* lsp1q, int32_t* lsp2q);

void LspToA(const int32_t* lsp, int32_t* a);

// Direct-form to reflection coefficients; all zero when unstable.
void AToRefl(const int32_t* a, int32_t* refl);

void LspAverage(int32_t* meanSave, const int32_t* lsp);

void InterpolateLpc1and3(const int32_t* lspOld, const int32_t* lspMid, const int32_t* lspNew, int32_t* az);

void InterpolateLpc1to3(const int32_t* lspOld, const int32_t* lspNew, int32_t* az);

void InterpolateLsf(const int32_t* lsfOld, const int32_t* lsfNew, int iSubfr, int32_t* out);

// Defined in amrnb_codebook.cpp.
void DecodeLag3(int32_t index, int32_t t0Min, int32_t t0Max, int32_t iSubfr, int32_t t0Prev, int32_t* t0,
                int32_t* t0Frac, int flag4);

void DecodeLag6(int32_t index, int32_t pitMin, int32_t pitMax, int32_t iSubfr, int32_t* t0, int32_t* t0Frac);

// Adaptive codebook vector by interpolation of the past excitation.
void PredictLongTerm(int32_t* exc, int32_t t0, int32_t frac, int flag3);

void Decode2i40_9bits(int32_t subNr, int32_t sign, int32_t index, int32_t* cod);

void Decode2i40_11bits(int32_t sign, int32_t index, int32_t* cod);

void Decode3i40_14bits(int32_t sign, int32_t index, int32_t* cod);

void Decode4i40_17bits(int32_t sign, int32_t index, int32_t* cod);

void Decode8i40_31bits(const int16_t* index, int32_t* cod);

void Decode10i40_35bits(const int16_t* index, int32_t* cod);

// Defined in amrnb_gains.cpp.
void Log2(int32_t x, int32_t* exponent, int32_t* fraction);

// 2^(exponent.fraction); exponents above 30 saturate.
int32_t Pow2(int32_t exponent, int32_t fraction);

int32_t MedianN(const int32_t* ind, int n);

void ConcealPitchGain(const GainConcealState* st, int32_t state, int32_t* gainPitch);

int32_t DecodePitchGain(int mode, int32_t index);

void UpdatePitchGainConceal(GainConcealState* st, int32_t bfi, int32_t prevBf, int32_t* gainPitch);

// Pitch and code gains of the vector-quantised modes.
void DecodeGains(GainPredictorState* predState, int mode, int32_t index, const int32_t* code, int32_t evenSubfr,
                 int32_t* gainPit, int32_t* gainCod);

void ConcealCodeGain(const GainConcealState* st, GainPredictorState* predState, int32_t state, int32_t* gainCode);

void UpdateCodeGainConceal(GainConcealState* st, int32_t bfi, int32_t prevBf, int32_t* gainCode);

// Scalar code gain of the 12.2 and 7.95 kbit/s modes.
void DecodeCodeGain(GainPredictorState* predState, int mode, int32_t index, const int32_t* code, int32_t* gainCode);

// Smoothed code gain in background noise.
int32_t AverageCodeGain(CbGainAverageState* st, int mode, int32_t gainCode, const int32_t* lsp, const int32_t* lspAver,
                        int32_t bfi, int32_t prevBf, int32_t pdfi, int32_t prevPdf, int32_t inBackgroundNoise,
                        int32_t voicedHangover);

// Defined in amrnb_excitation.cpp.
// Adaptive phase dispersion of the innovation, then the total excitation.
void DispersePhase(PhaseDispersionState* state, int mode, int32_t* x, int32_t cbGain, int32_t ltpGain,
                   int32_t* inno, int32_t pitchFac, int tmpShift);

int32_t SqrtWithExponent(int32_t x, int32_t* exp);

// Excitation energy control in background noise.
void ControlExcitation(int32_t* excitation, int32_t excEnergy, const int32_t* exEnergyHist, int32_t voicedHangover,
                       int32_t prevBfi, int32_t carefulFlag);

int32_t Energy(const int32_t* in);

// Scales the excitation to the energy of sigIn.
void ScaleExcitation(const int32_t* sigIn, int32_t* sigOut);

// Background-noise detector on the synthesised frame.
int32_t DetectBackground(BackgroundState* st, const int32_t* ltpGainHist, const int32_t* speech,
                         int32_t* voicedHangover);

// Defined in amrnb_comfort_noise.cpp.
DtxState RxDtxHandler(ComfortNoiseState* st, RxFrameType frameType);

void BuildCnParam(int32_t* seed, int mode, int16_t* parm);

// Comfort noise: SID parameter handling, interpolation and synthesis.
void DecodeComfortNoise(ComfortNoiseState* st, int32_t* memSyn, LsfState* lsfState, GainPredictorState* predState,
                        CbGainAverageState* averState, DtxState newState, int mode, const int16_t* parm,
                        int32_t* synth, int32_t* aT);

void UpdateComfortNoiseHistory(ComfortNoiseState* st, const int32_t* lsf, const int32_t* frame);

// Defined in amrnb_synthesis.cpp.
// Synthesis through 1/A(z); answers whether the reference's filter
// overflows on the way (a sum or a sample out of its range).
int SynFilt(const int32_t* a, const int32_t* x, int32_t* y, int lg, int32_t* mem, int update);
// Synthesis through 1/A(z) with the reference's saturation of every sum and
// sample.
void SynFiltSaturating(const int32_t* a, const int32_t* x, int32_t* y, int lg, int32_t* mem, int update);

void PostFilter(PostFilterState* st, int mode, int32_t* syn, const int32_t* azAll);

// Second-order high-pass at 60 Hz with the output doubled.
void HighPass(HighPassState* st, int32_t* signal);

}  // namespace amrnb
}  // namespace media

#endif
