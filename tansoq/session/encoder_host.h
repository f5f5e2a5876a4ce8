// The encoder host of the pull side: up to eight stream encoders selected by
// stream key, made on a stream's first frame, plus a pass-through buffer for
// frames that arrive already coded.
#ifndef TANSOQ_SESSION_ENCODER_HOST_H
#define TANSOQ_SESSION_ENCODER_HOST_H

#include <cstdint>

#include "session/encoder.h"

class CEncoderHost {
 public:
  static constexpr int kSlots = 8;

  CEncoderHost() = default;
  ~CEncoderHost();
  CEncoderHost(const CEncoderHost&) = delete;
  CEncoderHost& operator=(const CEncoderHost&) = delete;

  // Raw video (kind 240) and raw audio (4080) go to the stream's encoder;
  // coded frames are copied for GetOutput. A flush (null data,
  // kTsqFlushLength) always goes to the video encoder of key 0: in's key and
  // kind are rewritten to 0 and 240.
  TsqResult InputFrame(TsqEncodeInput* in, const uint8_t* data, uint32_t length);
  // Asks the encoder of one stream for what it still holds (the audio
  // encoders code their last partial frame and the sound their codec delays).
  // TSQ_IE_NOT_READY when the key has no encoder.
  TsqResult FlushStream(uint32_t key);
  // The stored pass-through frame, else the next output of out->key's encoder.
  TsqResult GetOutput(TsqEncodeOutput* out, const uint8_t** data, uint32_t* length);
  // The encoder of a key; with create, a new one for kind 240 or 4080 in the
  // first free slot. Null when there is none.
  IEncoder* GetEncoder(uint32_t key, uint32_t kind, bool create);
  // Deletes every encoder and clears the slots. 0.
  TsqResult DestroyAll();

 private:
  bool GrowBuffer(uint32_t length);
  TsqResult ScanAvcAccessUnit();
  bool Widen(uint32_t offset);

  struct Slot {
    uint32_t key = 0;
    IEncoder* encoder = nullptr;
  };
  Slot slots_[kSlots];
  bool ready_ = true;  // no pass-through frame waits
  uint8_t* pass_ = nullptr;
  uint32_t passCapacity_ = 0;
  uint32_t passLength_ = 0;
  uint32_t passType_ = 0;
};

// The encoder input of one queued frame (its 28-byte header) for a target:
// a picture's source size and rate with the target's video settings (the
// x264 path), or a sound block with the target's audio settings.
TsqEncodeInput TsqMakeEncodeInput(const TsqFrameHeader& h, const TsqMediaInfo& target,
                                  const TsqTargetOption& option, uint32_t sequence);

#endif  // TANSOQ_SESSION_ENCODER_HOST_H
