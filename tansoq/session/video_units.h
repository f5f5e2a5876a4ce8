// The units behind the start codes of a coded frame, through the media
// layer's start-code scanner. Private to the video codec decoders.
#ifndef TANSOQ_SESSION_VIDEO_UNITS_H
#define TANSOQ_SESSION_VIDEO_UNITS_H

#include <cstddef>
#include <cstdint>

#include "avc/avc_bits.h"

// Calls f with each unit behind a start code (00 00 01) in d, until f
// answers false: an H.264 NAL unit, or an MPEG unit whose start code value
// stands as the header byte.
template <typename F>
void TsqForEachUnit(const uint8_t* d, size_t n, F&& f) {
  size_t offset = 0;
  AvcNalUnit unit{};
  // The scanner only reads the bytes.
  while (AvcNal_Next(const_cast<uint8_t*>(d), n, &offset, &unit)) {
    if (!f(unit)) return;
  }
}

#endif  // TANSOQ_SESSION_VIDEO_UNITS_H
