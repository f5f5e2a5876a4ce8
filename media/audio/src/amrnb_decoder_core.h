// Speech decoding of the narrow-band speech decoder: from the parameters of
// one frame, its mode and its received frame kind to 160 output samples. The
// arithmetic follows the AMR narrow-band fixed-point reference operation by
// operation, so the output is bit-exact with it.
#ifndef TANSOQ_AUDIO_AMRNB_DECODER_CORE_H
#define TANSOQ_AUDIO_AMRNB_DECODER_CORE_H

#include <cstdint>

namespace media {
namespace amrnb {

constexpr int kOrder = 10;          // LP filter order
constexpr int kFrame = 160;         // samples per frame
constexpr int kSubframe = 40;       // samples per subframe
constexpr int kPitchMax = 143;      // largest pitch lag
constexpr int kInterpolation = 11;  // interpolation filter length
constexpr int kEnergyHistory = 60;
constexpr int kCbGainHistory = 7;
constexpr int kDtxHistory = 8;
constexpr int kMaxParams = 57;
constexpr int kModeDtx = 8;         // parameter layout of comfort-noise frames

// Received frame kinds.
enum RxFrameType {
  kRxSpeechGood = 0,
  kRxSpeechDegraded,
  kRxOnset,
  kRxSpeechBad,
  kRxSidFirst,
  kRxSidUpdate,
  kRxSidBad,
  kRxNoData
};

enum DtxState : int32_t { kDtxSpeech = 0, kDtxActive, kDtxMute };

struct BackgroundState {
  int32_t frameEnergyHist[kEnergyHistory];
  int32_t bgHangover;
};
struct CbGainAverageState {
  int32_t hangCount;
  int32_t cbGainHistory[kCbGainHistory];
  int32_t hangVar;
};
struct LsfState {
  int32_t pastRq[kOrder];   // past quantised prediction residual
  int32_t pastLsfQ[kOrder]; // past dequantised LSFs
};
struct GainConcealState {
  int32_t buf[5];
  int32_t pastGain;
  int32_t prevGain;
};
struct GainPredictorState {
  int32_t pastQuaEn[4];
  int32_t pastQuaEnMR122[4];
};
struct PhaseDispersionState {
  int32_t gainMem[5];
  int32_t prevCbGain;
  int32_t prevState;
  int32_t lockFull;
  int32_t onset;
};
struct ComfortNoiseState {
  DtxState dtxGlobalState;
  int32_t logEn;
  int32_t oldLogEn;
  int32_t pnSeedRx;
  int32_t lsp[kOrder];
  int32_t lspOld[kOrder];
  int32_t lsfHist[kOrder * kDtxHistory];
  int32_t lsfHistMean[kOrder * kDtxHistory];
  int32_t logEnHist[kDtxHistory];
  int32_t trueSidPeriodInv;
  int32_t sinceLastSid;
  int32_t lsfHistPtr;
  int32_t logPgMean;
  int32_t logEnHistPtr;
  int32_t logEnAdjust;
  int32_t dtxHangoverCount;
  int32_t decAnaElapsedCount;
  int32_t sidFrame;
  int32_t validData;
  int32_t dtxHangoverAdded;
  int32_t dataUpdated;
};

struct SpeechDecoderState {
  int32_t oldExc[kSubframe + kPitchMax + kInterpolation];
  int32_t lspOld[kOrder];
  int32_t memSyn[kOrder];
  int32_t sharp;
  int32_t oldT0;
  int32_t t0LagBuff;
  int32_t inBackgroundNoise;
  int32_t voicedHangover;
  int32_t ltpGainHistory[9];
  int32_t excEnergyHist[9];
  int32_t prevBf;
  int32_t prevPdf;
  int32_t state;
  int32_t nodataSeed;
  BackgroundState background;
  CbGainAverageState cbGainAverage;
  int32_t lspMeanSave[kOrder];
  LsfState lsf;
  GainConcealState pitchConceal;
  GainConcealState codeConceal;
  GainPredictorState predictor;
  PhaseDispersionState phaseDispersion;
  ComfortNoiseState comfortNoise;
};

struct PostFilterState {
  int32_t res2[kSubframe];
  int32_t memSynPst[kOrder];
  int32_t synthBuf[kOrder + kFrame];
  int32_t preemphMem;
  int32_t agcPastGain;
};

struct HighPassState {
  int32_t y2Hi, y2Lo, y1Hi, y1Lo, x0, x1;
};

// The whole state in the 32-bit words the routines compute on.
struct WorkingState {
  SpeechDecoderState speech;
  PostFilterState post;
  HighPassState highPass;
};

// The state as the instance keeps it between frames: every array of the
// working state in 16-bit words (their values are 16-bit quantities, as the
// reference keeps them), every scalar whole. DecodeFrame widens it into a
// WorkingState on the stack and narrows it back afterwards.
struct DecoderCore {
  int16_t oldExc[kSubframe + kPitchMax + kInterpolation];
  int16_t lspOld[kOrder];
  int16_t memSyn[kOrder];
  int16_t ltpGainHistory[9];
  int16_t excEnergyHist[9];
  int16_t frameEnergyHist[kEnergyHistory];
  int16_t cbGainHistory[kCbGainHistory];
  int16_t lspMeanSave[kOrder];
  int16_t pastRq[kOrder];
  int16_t pastLsfQ[kOrder];
  int16_t pitchGains[5];
  int16_t codeGains[5];
  int16_t pastQuaEn[4];
  int16_t pastQuaEnMR122[4];
  int16_t phaseGainMem[5];
  int16_t cnLsp[kOrder];
  int16_t cnLspOld[kOrder];
  int16_t lsfHist[kOrder * kDtxHistory];
  int16_t lsfHistMean[kOrder * kDtxHistory];
  int16_t logEnHist[kDtxHistory];
  int16_t res2[kSubframe];
  int16_t memSynPst[kOrder];
  int16_t synthBuf[kOrder + kFrame];
  int32_t scalars[44];
};

// Returns every block to its initial values.
void ResetDecoderCore(DecoderCore* core);

// Converts the bit array (one bit per word) into the parameters of the
// layout (mode 0..7, or kModeDtx for comfort-noise frames).
void BitsToParams(const int16_t* bits, int layout, int16_t* params);

// Decodes one frame: mode 0..7, params as BitsToParams made them (the array
// may be overwritten), 160 samples with their three low bits clear.
void DecodeFrame(DecoderCore* core, int mode, int16_t* params, RxFrameType kind, int16_t* out);

}  // namespace amrnb
}  // namespace media

#endif
