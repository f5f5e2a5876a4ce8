#include "flash_beep.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace flash_beep {

std::string MakeFlashClip(const studio_test::TempDir& dir, int seconds, const std::vector<int>& flashes, bool mpeg4) {
  const std::string path = dir.File("flash" + std::to_string(seconds) + ".mp4");
  std::string pictures, beeps;
  for (int t : flashes) {
    const std::string at = std::to_string(t);
    pictures += (pictures.empty() ? "" : "+") + ("between(t\\," + at + "-0.01\\," + at + ".01)");
    beeps += (beeps.empty() ? "" : "+") + ("between(t\\," + at + "\\," + at + ".2)");
  }
  const std::string length = std::to_string(seconds);
  const std::string video =
      "color=c=black:s=320x240:r=30:d=" + length + ",drawbox=c=white:t=fill:enable='" + pictures + "'";
  const std::string audio = "aevalsrc=exprs='0.8*sin(2*PI*1000*t)*(" + beeps + ")':s=48000:d=" + length;
  std::vector<std::string> args = {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", audio};
  if (mpeg4) {
    args.insert(args.end(), {"-c:v", "mpeg4", "-q:v", "4", "-bf", "2"});
  } else {
    args.insert(args.end(), {"-c:v", "libx264"});
  }
  args.insert(args.end(), {"-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", path});
  EXPECT_EQ(studio_test::RunFfmpeg(args), 0);
  return path;
}

std::vector<size_t> BeepStarts(const std::vector<int16_t>& mono, uint32_t sampleRate) {
  std::vector<size_t> starts;
  size_t quietUntil = 0;  // a new beep needs half a second of quiet before it
  for (size_t i = 0; i < mono.size(); ++i) {
    if (std::abs(mono[i]) < 8000) continue;
    if (i >= quietUntil) starts.push_back(i);
    quietUntil = i + sampleRate / 2;
  }
  return starts;
}

}  // namespace flash_beep
