// G.723.1 encoder: 6.3 kbit/s (MP-MLQ) or 5.3 kbit/s (ACELP) frames of 240
// samples, with the voice activity detector and comfort-noise coder of Annex
// A when the caller asks for them. Bit-exact with the Recommendation's
// fixed-point encoder with its high-pass filter on. This file runs a frame
// through the stages (g7231_encoder_stages.h) and holds the interface.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audio/src/g7231_encoder_stages.h"
#include "audio_codecs.h"

namespace media {
namespace g7231 {
namespace {

// ---- One frame ---------------------------------------------------------------

void HighPass(EncoderState* s, int16_t* d) {
  for (int i = 0; i < kFrame; ++i) {
    // Computes y[n] = (x[n] - x[n-1]) / 2 + 0.992 * y[n-1], since 0xc000 is -0.5 and 0x7f00 is
    // about 0.992. A constant input therefore decays to zero, and the signal leaves at half scale.
    Word32 acc0 = L_mult(d[i], 0x4000);
    acc0 = L_mac(acc0, s->hpfLast, static_cast<int16_t>(0xc000));
    s->hpfLast = d[i];
    acc0 = L_add(acc0, L_mls(s->hpfAcc, 0x7f00));
    // The recursion keeps its 32-bit value; feeding back the rounded sample would lose precision
    // and bit-exactness.
    s->hpfAcc = acc0;
    d[i] = round_fx(acc0);
  }
}

// Works in place: data is in turn the filtered input, the delayed and weighted speech, the search
// target and the excitation, so steps that need an earlier form must run before it is overwritten.
int EncodeFrame(EncoderState* s, int16_t* data, uint8_t* out) {
  int16_t unqLpc[kSubFrames * kLpcOrder];
  int16_t qntLpc[kSubFrames * kLpcOrder];
  int16_t perLpc[2 * kSubFrames * kLpcOrder];
  int16_t lsp[kLpcOrder];
  int16_t imp[kSubFrLen];
  HarmonicFilter pw[kSubFrames];
  FrameParams line;
  std::memset(&line, 0, sizeof(line));
  const Rate rate = static_cast<Rate>(s->rate);
  // The ACELP search budget is refilled for each frame, not carried over.
  if (rate == kRate53) s->acelpBudget = kAcelpBudget;

  HighPass(s, data);
  ComputeLpc(s, unqLpc, data);
  LpcToLsp(lsp, unqLpc + kLpcOrder * (kSubFrames - 1), s->prevLsp);
  FrameKind kind = VoiceActive(s, data) ? kActive : kUntransmitted;
  line.lspId = LspQuantise(lsp, s->prevLsp);

  // Delay the signal by half an analysis window.
  int16_t joined[kFrame + kLpcFrame - kSubFrLen];
  std::memcpy(joined, s->prevData, sizeof(s->prevData));
  std::memcpy(joined + kLpcFrame - kSubFrLen, data, kFrame * sizeof(int16_t));
  // The tail of the joined signal is kept for the next frame, while the current frame is cut from
  // half an overlap earlier, so its analysis windows can look ahead.
  std::memcpy(s->prevData, joined + kFrame, sizeof(s->prevData));
  std::memcpy(data, joined + (kLpcFrame - kSubFrLen) / 2, kFrame * sizeof(int16_t));

  WeightingCoefficients(perLpc, unqLpc);
  WeightSpeech(s, data, perLpc);

  int16_t buf[kPitchMax + kFrame];
  std::memcpy(buf, s->prevWeighted, sizeof(s->prevWeighted));
  std::memcpy(buf + kPitchMax, data, kFrame * sizeof(int16_t));
  // Only this copy is normalised, for the pitch search and HarmonicParams. It is rebuilt from the
  // weighted speech before the harmonic filter runs.
  NormaliseVector(buf, kPitchMax + kFrame);
  for (int i = 0, j = kPitchMax; i < kSubFrames / 2; ++i, j += 2 * kSubFrLen) {
    line.olp[i] = EstimatePitch(buf, j);
    s->prevLags[i + 2] = line.olp[i];
  }

  if (kind != kActive) {
    // Has to precede ComfortNoiseCoder, which receives data as its excitation buffer; the weighted
    // speech would be gone afterwards.
    std::memcpy(s->prevWeighted, data + kFrame - kPitchMax, sizeof(s->prevWeighted));
    kind = ComfortNoiseCoder(s, data, &line, qntLpc);
    int16_t* d = data;
    for (int i = 0; i < kSubFrames; ++i) {
      // Noise frames also advance the taming and ringing state, so that the next speech frame
      // starts from memories that match the excitation just produced.
      UpdateTaming(s, line.olp[i >> 1], line.sfs[i].acLag, line.sfs[i].acGain);
      UpdateRinging(s, d, qntLpc + i * kLpcOrder, perLpc + i * 2 * kLpcOrder);
      d += kSubFrLen;
    }
    return PackFrame(line, kind, rate, out);
  }

  for (int i = 0, j = kPitchMax; i < kSubFrames; ++i, j += kSubFrLen) pw[i] = HarmonicParams(buf, j, line.olp[i >> 1]);
  std::memcpy(buf, s->prevWeighted, sizeof(s->prevWeighted));
  std::memcpy(buf + kPitchMax, data, kFrame * sizeof(int16_t));
  std::memcpy(s->prevWeighted, buf + kFrame, sizeof(s->prevWeighted));
  // Reads the unfiltered weighted speech from buf and writes to data, so one subframe's filtered
  // output does not become another's history.
  for (int i = 0; i < kSubFrames; ++i) HarmonicFilterApply(data, buf, i * kSubFrLen, pw[i]);

  // Rebuilds the LSPs from the transmitted index, as the decoder does, so both sides synthesise
  // with the same filters. prevLsp may change only after the interpolation that starts from it.
  LspInverse(lsp, s->prevLsp, line.lspId, false);
  LspInterpolate(qntLpc, lsp, s->prevLsp);
  std::memcpy(s->prevLsp, lsp, sizeof(lsp));

  int16_t* d = data;
  for (int i = 0; i < kSubFrames; ++i) {
    const int16_t* qnt = qntLpc + i * kLpcOrder;
    const int16_t* per = perLpc + i * 2 * kLpcOrder;
    // The steps in this loop depend on each other: ringing is removed from the target before the
    // searches, the adaptive search precedes the fixed one, and the memories are updated from the
    // finished excitation for the next subframe.
    ImpulseResponse(imp, qnt, per, pw[i]);
    SubtractRinging(s, d, qnt, per, pw[i]);
    AdaptiveSearch(s, d, imp, &line, i);
    FixedSearch(s, d, imp, &line, i);
    // The impulse response is no longer needed, so imp is reused for the adaptive contribution.
    // This reads prevExc before the history is shifted below.
    DecodeAdaptive(imp, s->prevExc, line.olp[i >> 1], line.sfs[i].acLag, line.sfs[i].acGain, rate);
    std::memmove(s->prevExc, s->prevExc + kSubFrLen, (kPitchMax - kSubFrLen) * sizeof(int16_t));
    for (int j = 0; j < kSubFrLen; ++j) {
      // Combines the parts exactly as ActiveFrame in the decoder does, doubling the fixed part
      // with saturation. Any difference here would make the two excitation histories drift apart.
      d[j] = add(shl(d[j], 1), imp[j]);
      s->prevExc[kPitchMax - kSubFrLen + j] = d[j];
    }
    UpdateTaming(s, line.olp[i >> 1], line.sfs[i].acLag, line.sfs[i].acGain);
    UpdateRinging(s, d, qnt, per);
    d += kSubFrLen;
  }
  s->cngPastKind = kActive;
  // The decoder resets its seed to the same value after an active frame, so both generate the same
  // comfort noise.
  s->cngSeed = 12345;
  return PackFrame(line, kActive, rate, out);
}

void Reset(EncoderState* s, Rate rate, bool vad) {
  std::memset(s, 0, sizeof(*s));
  s->rate = rate;
  s->vad = vad ? 1 : 0;
  std::memcpy(s->prevLsp, kLspDc, sizeof(s->prevLsp));
  for (Word32& e : s->tamingError) e = kTamingError0;
  // These fields serve voice detection and comfort noise; with the detector off they stay at zero.
  if (vad) {
    s->cngPastKind = kActive;
    for (int16_t& v : s->acfShift) v = 40;
    s->cngSeed = 12345;
    s->hangover = 3;
    s->prevEnergy = 0x400;
    s->noiseLevel = 0x400;
    s->prevLags[0] = 1;
    s->prevLags[1] = 1;
    s->prevLags[2] = kSubFrLen;
    s->prevLags[3] = kSubFrLen;
  }
}

}  // namespace
}  // namespace g7231
}  // namespace media


using namespace media::g7231;

extern "C" {

int32_t G7231Enc_GetFrameBytes(uint32_t* bytes) {
  if (!bytes) return AUDIO_ERR_NULL;
  *bytes = kFrameInputBytes;
  return AUDIO_OK;
}

int32_t G7231Enc_GetMemSize(const AudioCodecParam* param, CodecMemRecord* mem) {
  (void)param;
  // The parameters are not consulted, so param may be null here, unlike in G7231Enc_Create.
  if (!mem) return AUDIO_ERR_NULL;
  return audio::AnswerMemSize(mem, kEncoderMemSize, kEncoderAlignment);
}

int32_t G7231Enc_Create(const AudioCodecParam* param, const CodecMemRecord* mem, void** handle) {
  if (!param || !mem || !handle) return AUDIO_ERR_NULL;
  if (param->sampleRate != 8000) return AUDIO_ERR_SAMPLE_RATE;
  if (param->channels != 1) return AUDIO_ERR_CHANNELS;
  if (!mem->base) return AUDIO_ERR_NULL;
  // A block below the state's size has this codec's own code; a misplaced
  // one is refused as a block that does not fit.
  if (mem->size < kEncoderMemSize) return AUDIO_ERR_EMPTY_INPUT;
  if (!audio::BlockFits<EncoderState>(mem, kEncoderMemSize)) return AUDIO_ERR_MEMORY_SIZE;
  std::memset(mem->base, 0, mem->size);
  // The block has already been cleared when an unsupported bit rate is refused, so its earlier
  // contents are lost even on that error.
  if (param->bitrate != 5300 && param->bitrate != 6300) return AUDIO_ERR_BITRATE;
  EncoderState* s = static_cast<EncoderState*>(mem->base);
  Reset(s, param->bitrate == 5300 ? kRate53 : kRate63, param->flag != 0);
  *handle = audio::Tag(s);
  return AUDIO_OK;
}

int32_t G7231Enc_EncodeFrame(void* handle, AudioEncIo* io) {
  EncoderState* s = nullptr;
  const int32_t opened = audio::OpenFrameCall(handle, io, &s);
  if (opened != AUDIO_OK) return opened;
  if (!io->pcm || !io->output) return AUDIO_ERR_NULL;
  // The frame is filtered and weighted in a working copy: the caller's PCM
  // stays as it was given.
  int16_t work[kFrame];
  std::memcpy(work, io->pcm, sizeof(work));
  uint8_t frame[G7231_MAX_FRAME_BYTES];
  const int bytes = EncodeFrame(s, work, frame);
  // PackFrame clears 24 bytes whatever the frame kind, so packing locally and copying the returned
  // count leaves the caller's buffer untouched beyond the frame.
  std::memcpy(io->output, frame, static_cast<size_t>(bytes));
  io->outputLength = bytes;
  return AUDIO_OK;
}

}  // extern "C"
