// The stream muxers of the MPEG-2 system formats: CPSMuxer writes a program
// stream (system format 2), CTSMuxer a transport stream of one program
// (system format 3). Each frame becomes its packets in a 2 MiB buffer that
// GetOutput hands out whole; the output sink puts the files together. Both
// carry the own devices' descriptors in their tables (time, video, audio;
// the program stream also the display size) and the frame number of every
// frame (the program stream in its pack headers, the transport stream as
// private data of each frame's first packet).
#ifndef TANSOQ_MUX_MPEG_MUXERS_H
#define TANSOQ_MUX_MPEG_MUXERS_H

#include <cstdint>

#include "mux/mpeg_packers.h"
#include "mux/muxer.h"

// What both muxers share: the output buffer and its hand-out.
class CMpegStreamMuxer : public IMuxer {
 public:
  static constexpr uint32_t kOutputBytes = 2097152;
  static constexpr uint32_t kMaxFrameBytes = 0x2000000;

  CMpegStreamMuxer() = default;
  ~CMpegStreamMuxer() override;
  CMpegStreamMuxer(const CMpegStreamMuxer&) = delete;
  CMpegStreamMuxer& operator=(const CMpegStreamMuxer&) = delete;

  // TSQ_IE_BAD_ARG for a null argument; TSQ_IE_NOT_READY when nothing waits;
  // else the whole output of the last frame, which is then taken.
  TsqResult GetOutput(TsqMuxOutput* out, const uint8_t** data, uint32_t* len) override;

 protected:
  // Allocates the packetiser context of size bytes and the output buffer.
  bool Allocate(uint32_t contextSize);
  void Release();
  static MpegFrameStamp StampOf(const TsqMuxFrame& frame);

  void* context_ = nullptr;
  void* packer_ = nullptr;
  uint8_t* output_ = nullptr;
  uint32_t outputLength_ = 0;
  bool waiting_ = false;
  TsqMuxOutput last_{};
};

class CPSMuxer final : public CMpegStreamMuxer {
 public:
  // TSQ_IE_BAD_ARG for null arguments or a frame above 32 MiB, TSQ_IE_NO_MEMORY
  // when the first frame cannot set the muxer up, TSQ_IE_UNSUPPORTED for a
  // frame type it does not carry, TSQ_IE_NO_MUXER (video) or TSQ_IE_STREAM
  // (audio) when the packets do not fit the buffer.
  TsqResult InputFrame(const TsqMuxFrame* frame, const uint8_t* data, uint32_t len) override;

 private:
  TsqResult Initialise(const TsqMuxFrame& frame);
  PsPackerParam param_{};
};

class CTSMuxer final : public CMpegStreamMuxer {
 public:
  // As CPSMuxer; a packetiser failure is TSQ_IE_STREAM.
  TsqResult InputFrame(const TsqMuxFrame* frame, const uint8_t* data, uint32_t len) override;

 private:
  TsqResult Initialise(const TsqMuxFrame& frame);
  TsPackerParam param_{};
};

#endif  // TANSOQ_MUX_MPEG_MUXERS_H
