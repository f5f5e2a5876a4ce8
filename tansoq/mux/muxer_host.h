// The muxer host: one muxer per muxer key (at most eight), made on demand by
// the target system format. File muxers always sit under key 0.
#ifndef TANSOQ_MUX_MUXER_HOST_H
#define TANSOQ_MUX_MUXER_HOST_H

#include <cstdint>

#include "mux/muxer.h"

class CMuxerHost {
 public:
  static constexpr int kSlots = 8;

  CMuxerHost() = default;
  ~CMuxerHost() { DestroyAll(); }
  CMuxerHost(const CMuxerHost&) = delete;
  CMuxerHost& operator=(const CMuxerHost&) = delete;

  // The muxer of a key; with create, a new one for the format in the first
  // free slot. Null when there is none or the format has no muxer here.
  IMuxer* GetMuxer(uint32_t key, uint32_t systemFormat, bool create);
  TsqResult InputFrame(const TsqMuxFrame* frame, const uint8_t* data, uint32_t len);
  TsqResult GetOutput(TsqMuxOutput* out, const uint8_t** data, uint32_t* len);
  // Prepares the target file of a file format: TSQ_FORMAT_MP4, or
  // TSQ_FORMAT_AVI with at most one video and one audio stream;
  // TSQ_IE_UNSUPPORTED for any other format or layout.
  TsqResult OpenTarget(const TsqMediaInfo* target, const char* path);
  // Finishes every muxer in slot order. 0, or the first failure: a target
  // that could not be completed is reported, not taken as finished.
  TsqResult FinishAll();
  // Gives up every muxer's target (IMuxer::DiscardTarget).
  void DiscardAll();
  TsqResult SetSwitchLimits(uint32_t sizeBytes, uint32_t timeMs);
  TsqResult SetFileNameCallback(TsqFileNameCallback callback, void* user);
  // Deletes every muxer. 0.
  TsqResult DestroyAll();
  TsqResult Close() { return DestroyAll(); }

 private:
  struct Slot {
    uint32_t key = 0;
    IMuxer* muxer = nullptr;
  };
  Slot slots_[kSlots];
};

#endif  // TANSOQ_MUX_MUXER_HOST_H
