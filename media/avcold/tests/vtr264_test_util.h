// Test helpers of the older camera H.264 decoder: the converter that turns an
// x264 stream (CAVLC, one slice a picture, one reference) into camera packets
// with H.264 slice headers (syntax code 90), the packet writer, and a decoder
// wrapper that owns its memory block and output pictures.
#ifndef MEDIA_AVCOLD_TESTS_VTR264_TEST_UTIL_H
#define MEDIA_AVCOLD_TESTS_VTR264_TEST_UTIL_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "vtr264dec.h"

namespace vtr264_test {

using Bytes = std::vector<uint8_t>;

using BitWriter = studio_test::BitWriter;

// One picture of a packet: the 20-byte header fields and the payload.
struct Picture {
  uint16_t type = VTR264_PIC_I;
  uint16_t check = 0;
  uint32_t secondFieldOffset = 0;
  uint32_t flags = 0;
  int8_t qp = 0;
  int8_t loopFilterMode = 2;
  Bytes payload;
};

// The 20-byte header followed by the payload.
Bytes PictureBytes(const Picture& p);

struct Packet {
  uint32_t frameCode = VTR264_FRAME_I;
  Bytes data;
  int pictures = 1;
};

// Joins a reference picture and the B pictures that follow it.
Packet MakePacket(const std::vector<Picture>& pictures);

// The x264 stream at `path` as camera packets; `error` says why when the
// stream holds something the camera syntax cannot carry (empty result).
std::vector<Packet> ConvertX264(const Bytes& annexB, std::string* error);

Bytes ReadFile(const std::string& path);

// A decoder in its own block, with three output pictures.
class Decoder {
 public:
  Decoder(int width, int height, uint32_t interlace = 0);
  int32_t createResult() const { return createResult_; }
  VTR264DEC_HANDLE handle() const { return handle_; }
  // Decodes a packet; the pictures written are in pictures() (slot order).
  int32_t Decode(const Packet& p);
  int32_t Decode(const uint8_t* data, int32_t length, uint32_t frameCode);
  int pictures() const { return pictures_; }
  // Slot s as packed I420 (width x height, chroma half size).
  Bytes Slot(int s) const;
  uint8_t* plane(int s, int k) { return planes_[s][k]; }

 private:
  int width_, height_;
  uint32_t interlace_;
  std::unique_ptr<uint8_t[]> block_;
  std::vector<std::unique_ptr<uint8_t[]>> storage_;
  uint8_t* planes_[3][3] = {};
  size_t planeSize_[3] = {};
  VTR264DEC_HANDLE handle_ = nullptr;
  int32_t createResult_ = 0;
  int pictures_ = 0;
};

}  // namespace vtr264_test

#endif  // MEDIA_AVCOLD_TESTS_VTR264_TEST_UTIL_H
