// The RTP muxer: each encoded frame becomes RTP packets (version 2) that
// GetOutput hands out one per call. H.264 travels as single NAL unit packets
// and FU-A fragments, AAC with the AU headers of the high bit-rate mode (one
// access unit per packet, a long one in fragments), MPEG audio and MPEG-2
// video with their payload headers, JPEG with its main header, MPEG-4 Part 2
// and the other sound codecs as they are; JPEG frames with the scaled
// standard tables (Q 1..99) and the standard Huffman tables. Before every key picture two
// private packets (payload type 112) carry the maker's stream descriptors in
// header extensions. Time stamps run at each codec's RTP clock rate
// (TsqRtpClockRate); the private packets at the video's 90 kHz.
#ifndef TANSOQ_MUX_RTP_MUXER_H
#define TANSOQ_MUX_RTP_MUXER_H

#include <cstdint>
#include <vector>

#include "mux/muxer.h"

class CRTPMuxer : public IMuxer {
 public:
  static constexpr uint32_t kMaxPacket = 1400;        // RTP header included
  static constexpr uint32_t kOutputBytes = 2097152;   // the packets of one frame with their lengths
  static constexpr uint32_t kMaxFrameBytes = 32u << 20;
  static constexpr uint8_t kPrivatePayloadType = 112;
  static constexpr uint32_t kVideoSsrc = 0x55667788u;
  static constexpr uint32_t kAudioSsrc = 0x11223344u;
  static constexpr uint32_t kPrivateSsrc = 0x12345678u;

  CRTPMuxer() = default;
  ~CRTPMuxer() override = default;

  // Packetises one frame: video types 0x1001, 0x1003 and 0x1008, audio
  // 0x1006 and 0x1007. TSQ_IE_BAD_ARG for null arguments or a frame above
  // 32 MiB, TSQ_IE_UNSUPPORTED for another frame type or a video codec
  // without a packetisation here, TSQ_IE_NO_MUXER when the packets of the
  // frame do not fit the output (nothing is left waiting then).
  TsqResult InputFrame(const TsqMuxFrame* frame, const uint8_t* data, uint32_t len) override;
  // The next packet: TSQ_IE_NOT_READY when none waits.
  TsqResult GetOutput(TsqMuxOutput* out, const uint8_t** data, uint32_t* len) override;

  // Tests: the next sequence numbers (video, audio, private).
  uint16_t NextSequence(int stream) const { return sequence_[stream]; }

 private:
  struct Chunk {
    const uint8_t* data;
    uint32_t length;
    bool firstUnit, lastUnit;          // of the frame
    bool firstFragment, lastFragment;  // of the unit
  };
  enum Stream { kVideo = 0, kAudio = 1, kPrivate = 2 };

  void Initialise(const TsqMuxFrame& frame);
  bool VideoChunk(const TsqMuxFrame& frame, const Chunk& c);
  bool AudioFrame(const TsqMuxFrame& frame, const uint8_t* data, uint32_t len);
  bool PrivatePackets(const TsqMuxFrame& frame, uint32_t timeStamp);
  // Starts a packet record at the end of the output: its length word and the
  // 12-byte fixed header. Null when the output has no room for a packet.
  uint8_t* BeginPacket(Stream stream, bool marker, bool extension, uint32_t timeStamp);
  // Ends the packet begun last, whose bytes end at end: pads media packets
  // to a multiple of 4 and writes the record's length.
  void EndPacket(uint8_t* end, bool pad);
  bool JpegHeader(const uint8_t* data, uint32_t len);

  bool initialised_ = false;
  uint32_t videoStreamType_ = 0;
  uint32_t audioStreamType_ = 0;
  uint8_t payloadType_[3] = {};
  uint32_t ssrc_[3] = {kVideoSsrc, kAudioSsrc, kPrivateSsrc};
  uint32_t clockRate_[3] = {90000, 90000, 90000};
  uint16_t sequence_[3] = {};
  uint32_t width_ = 0, height_ = 0;
  float frameRate_ = 0.0f;
  uint16_t videoFlag_ = 0, reorderFlag_ = 0, spareFlag_ = 0;

  uint8_t savedNalHeader_ = 0;
  // JPEG: where the scan data start, Q and the size in 8-pixel blocks.
  uint32_t jpegScanStart_ = 0;
  uint8_t jpegQ_ = 0, jpegWidth8_ = 0, jpegHeight8_ = 0, jpegType_ = 1;
  uint32_t jpegOffset_ = 0;

  std::vector<uint8_t> out_;
  uint32_t outLen_ = 0;
  uint32_t readPos_ = 0;
  size_t packetStart_ = 0;
  uint32_t dataType_ = 0;
  uint32_t keyFrame_ = 0;
  uint32_t timeStamp_ = 0;
};

#endif  // TANSOQ_MUX_RTP_MUXER_H
