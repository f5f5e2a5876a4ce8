// The flash-and-beep clip that the export and preview A/V tests share, and
// how they find its flashes and beeps again in what came out.
#ifndef KESTRIN_TESTS_FLASH_BEEP_H
#define KESTRIN_TESTS_FLASH_BEEP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "studio_test.h"

namespace flash_beep {

// A 320x240 30 fps clip of the given length, black and silent except for
// one white picture and the start of a 0.2 s 1 kHz beep at each of the
// flash times (whole seconds). Made with ffmpeg (H.264, or MPEG-4 Part 2
// with two B-VOPs between references when mpeg4, and AAC in MP4) in dir; the
// path of the clip.
std::string MakeFlashClip(const studio_test::TempDir& dir, int seconds, const std::vector<int>& flashes,
                          bool mpeg4 = false);

// A picture brighter on average than this (0 .. 255) is a flash.
constexpr uint32_t kFlashLuma = 128;

// Indices of the samples of mono 16-bit sound where a beep starts: the
// first loud sample after at least half a second of quiet.
std::vector<size_t> BeepStarts(const std::vector<int16_t>& mono, uint32_t sampleRate);

}  // namespace flash_beep

#endif  // KESTRIN_TESTS_FLASH_BEEP_H
