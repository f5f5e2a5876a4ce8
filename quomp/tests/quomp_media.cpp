/*
 * Synthesizes short tones with ffmpeg, encodes them as MP3 and decodes each MP3 back to 16-bit PCM
 * as the samples to compare with. Each piece sits in a function-local static, so the first call
 * runs ffmpeg and later calls return the same object. The files share one temporary folder, itself
 * made on first use.
 */
#include "quomp_media.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "studio_test.h"

namespace quomp_test {

namespace {

// Removed with its files when the process ends.
studio_test::TempDir& Folder() {
  static studio_test::TempDir dir;
  return dir;
}

// The bar separates the channels' expressions; left and right differ, so swapped or mixed channels
// show up. Each channel's amplitudes sum to 0.7 at most (0.45 + 0.25, 0.4 + 0.3), which leaves
// headroom below full scale.
const char* Tone(int channels) {
  return channels == 2 ? "0.45*sin(2*PI*440*t)+0.25*sin(2*PI*1250*t)|0.4*sin(2*PI*660*t+1)+0.3*sin(2*PI*310*t)"
                       : "0.45*sin(2*PI*440*t)+0.25*sin(2*PI*1250*t)";
}

Music Make(const std::string& name, int rate, int channels, const std::string& seconds, const std::string& bitRate) {
  Music m{Folder().File(name + ".mp3"), {}, rate, channels};
  const std::string source = std::string("aevalsrc=") + Tone(channels) + ":s=" + std::to_string(rate) + ":d=" + seconds;
  std::string errors;
  // The decode runs only if the encode returned 0.
  if (studio_test::RunFfmpeg({"-f", "lavfi", "-i", source, "-c:a", "libmp3lame", "-b:a", bitRate, "-fflags",
                              "+bitexact", "-flags", "+bitexact", m.path},
                             &errors) != 0 ||
      studio_test::RunFfmpeg({"-i", m.path, "-map", "0:a:0", "-f", "s16le", "-acodec", "pcm_s16le", m.path + ".pcm"},
                             &errors) != 0) {
    ADD_FAILURE() << "ffmpeg could not make " << name << ": " << errors;
    // The caller's static keeps this failed result, so ffmpeg is not tried again in this process.
    m.path.clear();
    return m;
  }
  // The PCM file stays beside the MP3, so a folder listing shows both stereo22k.mp3 and
  // stereo22k.mp3.pcm.
  m.reference = studio_test::ReadPcm16(m.path + ".pcm");
  return m;
}

}  // namespace

const Music& StereoLong() {
  // 112457 sample frames: a fifth of the PCM file is no whole stereo frame.
  static const Music m = Make("stereo22k", 22050, 2, "5.1001", "64k");
  return m;
}

const Music& MonoShort() {
  static const Music m = Make("mono22k_short", 22050, 1, "0.6", "32k");
  return m;
}

const Music& Stereo44k() {
  static const Music m = Make("stereo44k", 44100, 2, "1.2", "128k");
  return m;
}

const std::string& WaveFile() {
  static const std::string path = [] {
    const std::string p = Folder().File("tone.wav");
    const std::string source = std::string("aevalsrc=") + Tone(1) + ":s=22050:d=1";
    if (studio_test::RunFfmpeg({"-f", "lavfi", "-i", source, "-c:a", "pcm_s16le", p}) != 0) {
      ADD_FAILURE() << "ffmpeg could not make the WAV file";
    }
    return p;
  }();
  return path;
}

const std::string& MediaFolder() { return Folder().path(); }

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return names;
  while (dirent* e = readdir(dir.get())) {
    // Copied because the next readdir may overwrite the entry.
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // readdir promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quomp_test
