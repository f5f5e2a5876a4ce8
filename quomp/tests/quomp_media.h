// The music of Quomp's tests: MP3 files made by ffmpeg on first use, in a
// private folder that lives as long as the test process, each with ffmpeg's
// decoding of it (every frame whole, the encoder's delay and padding kept, as
// Gorvel hands them out).
#ifndef QUOMP_TESTS_QUOMP_MEDIA_H
#define QUOMP_TESTS_QUOMP_MEDIA_H

#include <cstdint>
#include <string>
#include <vector>

namespace quomp_test {

struct Music {
  std::string path;                 // the MP3 file
  std::vector<int16_t> reference;   // ffmpeg's decoding as it plays the file (the encoder's
                                    // delay and padding left out), interleaved
  int sampleRate;
  int channels;
};

// The files, made once per process (a failed make records a test failure and
// gives an empty path).
const Music& StereoLong();   // 22050 Hz stereo, 5.1 s: seeks (a fifth of it is no whole frame), playback
const Music& MonoShort();    // 22050 Hz mono, 0.6 s: shorter than a second
const Music& Stereo44k();    // 44100 Hz stereo, 1.2 s
// A WAV file of a second of the same tone.
const std::string& WaveFile();

// The folder the files are in.
const std::string& MediaFolder();

// The names in folder (no "." or ".."), sorted.
std::vector<std::string> FolderNames(const std::string& folder);

}  // namespace quomp_test

#endif
