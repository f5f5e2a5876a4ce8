// The muxer of the own block stream (target system format 1): every encoded
// frame becomes one packet of a 48-byte group header, a 20-byte block header
// and the frame bytes. The output sink puts the media header in front of the
// stream; the own block-stream splitter reads it back.
#ifndef TANSOQ_MUX_VTR_MUXER_H
#define TANSOQ_MUX_VTR_MUXER_H

#include <cstdint>

#include "mux/muxer.h"

// The packet buffer: a group header, a block header and the frame together.
constexpr uint32_t kVtrPacketBytes = 0x200000u;

class CVTRMuxer final : public IMuxer {
 public:
  CVTRMuxer() = default;
  ~CVTRMuxer() override;
  CVTRMuxer(const CVTRMuxer&) = delete;
  CVTRMuxer& operator=(const CVTRMuxer&) = delete;

  // TSQ_IE_BAD_ARG for null arguments; TSQ_IE_NO_MEMORY when the packet
  // buffer cannot be made; TSQ_IE_UNSUPPORTED for a frame type the format does
  // not carry (private data); TSQ_IE_FULL for a frame that does not fit the
  // packet buffer. A failure leaves no packet waiting.
  TsqResult InputFrame(const TsqMuxFrame* frame, const uint8_t* data, uint32_t len) override;
  // The whole packet at once; TSQ_IE_NOT_READY when none is waiting.
  TsqResult GetOutput(TsqMuxOutput* out, const uint8_t** data, uint32_t* len) override;

 private:
  uint8_t* buffer_ = nullptr;
  uint32_t length_ = 0;   // bytes of the packet
  uint32_t waiting_ = 0;  // bytes not yet taken by GetOutput
  uint32_t dataType_ = 0;
  uint32_t keyFrame_ = 0;
  uint32_t timeStamp_ = 0;
};

#endif  // TANSOQ_MUX_VTR_MUXER_H
