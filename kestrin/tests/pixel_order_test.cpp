// The chroma planes keep their meaning on both ways out of the engine: a
// clip of one colour whose Cb and Cr lie far apart is shown by the preview
// (recording display, which takes Y, U, V) and exported (read back by
// ffmpeg) with the Cb and Cr of ffmpeg's own decoding of the clip. A swap of
// the planes anywhere on the way moves each by about 100.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "export_wait.h"
#include "glimra.h"
#include "kestrin.h"
#include "studio_test.h"
#include "tests/recording_backends.h"

namespace {

using studio_test::Bytes;

void* const kWindow = reinterpret_cast<void*>(uintptr_t{0x2c00017});

struct Chroma {
  double cb, cr;
};

// Mean Cb and Cr of a w x h 4:2:0 picture in Y, U, V order.
Chroma MeanChroma(const uint8_t* p, size_t w, size_t h) {
  const size_t luma = w * h, quarter = luma / 4;
  double cb = 0, cr = 0;
  for (size_t i = 0; i < quarter; ++i) {
    cb += p[luma + i];
    cr += p[luma + quarter + i];
  }
  return {cb / static_cast<double>(quarter), cr / static_cast<double>(quarter)};
}

// The first picture of a movie as ffmpeg decodes it, at 320 x 240.
Chroma FfmpegChroma(const std::string& movie, const std::string& raw) {
  EXPECT_EQ(studio_test::RunFfmpeg({"-i", movie, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", raw}),
            0);
  const Bytes b = studio_test::ReadBytes(raw);
  EXPECT_EQ(b.size(), 320u * 240 * 3 / 2);
  if (b.size() != 320u * 240 * 3 / 2) return {0, 0};
  return MeanChroma(b.data(), 320, 240);
}

TEST(PixelOrder, PreviewAndExportKeepCbAndCr) {
  studio_test::TempDir dir;
  const std::string clip = dir.File("orange.mp4");
  // Orange: Cb well below 128, Cr well above.
  ASSERT_EQ(studio_test::RunFfmpeg({"-f", "lavfi", "-i", "color=c=0xF07010:s=320x240:r=30:d=2", "-f", "lavfi", "-i",
                                    "sine=f=440:r=44100:d=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
                                    "aac", "-shortest", clip}),
            0);
  const Chroma truth = FfmpegChroma(clip, dir.File("clip.yuv"));
  ASSERT_LT(truth.cb, 100.0);
  ASSERT_GT(truth.cr, 156.0);

  RecordingBackends backends(kWindow, 1u << 26);
  ExportEngine e;
  ASSERT_EQ(e.AddVideo(clip, 1500), KST_OK);
  ASSERT_EQ(KST_Edt_SetPlayWindow(e.h(), 0, kWindow), KST_OK);
  ASSERT_EQ(KST_Edt_Play(e.h()), KST_OK);
  ASSERT_TRUE(studio_test::WaitUntil([] { return GLM_RecordedDraws(kWindow) >= 3; }));
  std::vector<uint8_t> shown(320 * 240 * 3 / 2);
  uint32_t w = 0, h = 0;
  shown.resize(GLM_RecordedPicture(kWindow, shown.data(), static_cast<uint32_t>(shown.size()), &w, &h));
  ASSERT_EQ(w, 320u);
  ASSERT_EQ(h, 240u);
  ASSERT_EQ(shown.size(), 320u * 240 * 3 / 2);
  const Chroma previewed = MeanChroma(shown.data(), w, h);
  EXPECT_NEAR(previewed.cb, truth.cb, 4.0);
  EXPECT_NEAR(previewed.cr, truth.cr, 4.0);

  const std::string movie = dir.File("exported.mp4");
  float progress = 0;
  ASSERT_EQ(e.ExportTo(movie, &progress), KST_OK);
  ASSERT_EQ(progress, 1.0f);
  const Chroma exported = FfmpegChroma(movie, dir.File("exported.yuv"));
  EXPECT_NEAR(exported.cb, truth.cb, 4.0);
  EXPECT_NEAR(exported.cr, truth.cr, 4.0);
}

}  // namespace
