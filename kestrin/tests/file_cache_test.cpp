// The temporary-file stage against ffmpeg: music decoded to mono PCM at the
// output rate, photos decoded to raw pictures, and where the files are made.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kestrin.h"
#include "stages.h"
#include "studio_test.h"

using namespace studio_test;

namespace {

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Best signal-to-noise of test against reference over shifts either way
// (decoders may trim an MP3's start differently), the resamplers' settling
// at both ends left out.
// The engine's rate converter (its small filter) passes a low tone at
// -1.45 dB: a reference made at unity gain is compared at that level.
constexpr double kConverterGainDb = -1.45;

// The SNR of test against reference at the best shift, the reference taken
// at gain; *fitted receives the least-squares gain of test against reference
// at that shift, in dB.
double AlignedSnr(const std::vector<int16_t>& reference, const std::vector<int16_t>& test, double gain,
                  double* fittedDb) {
  double best = -1000;
  const long kMaxShift = 1200, kEnds = 2000;
  const long refSize = static_cast<long>(reference.size()), testSize = static_cast<long>(test.size());
  for (long shift = -kMaxShift; shift <= kMaxShift; ++shift) {
    const long first = std::max(kEnds, kEnds - shift), last = std::min(testSize - kEnds, refSize - kEnds - shift);
    if (last - first < refSize / 2) continue;
    double signal = 0, error = 0, cross = 0, energy = 0;
    for (long i = first; i < last; ++i) {
      const double r = reference[static_cast<size_t>(i + shift)], t = test[static_cast<size_t>(i)];
      signal += gain * r * gain * r;
      error += (t - gain * r) * (t - gain * r);
      cross += t * r;
      energy += r * r;
    }
    const double snr = 10 * std::log10(signal / (error + 1e-9));
    if (snr > best) {
      best = snr;
      *fittedDb = 20 * std::log10(cross / energy);
    }
  }
  return best;
}

class FileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    music_.SetKind(KST_SLICE_MUSIC);
    ASSERT_EQ(cache_.Init({&music_}), 0u);
    ASSERT_EQ(cache_.SetTempPath(dir_.path().c_str()), 0u);
  }
  void AddMusic(const std::string& path, uint16_t rate, uint8_t channels, uint32_t position) {
    KstSliceEntry m{};
    m.path = const_cast<char*>(path.c_str());
    m.position = position;
    m.duration = 2000;
    m.fileLength = 2000;
    m.audioRate = rate;
    m.audioBits = 16;
    m.channels = channels;
    m.volume = 128;
    ASSERT_TRUE(music_.Insert(m, -1));
  }
  std::string TempPathOf(uint32_t number) {
    KstSliceEntry* e = nullptr;
    return music_.GetAt(&e, number) && e->tempPath ? e->tempPath : "";
  }

  TempDir dir_;
  CSliceTrack music_;
  CSliceFileCache cache_;
};

// A 48 kHz stereo MP3 whose channels differ becomes mono PCM at the output
// rate: both channels mixed down at half level, as ffmpeg mixes and resamples
// them (at the converter's gain), as long as ffmpeg's own decoding. A second format change at
// the same rate converts nothing; a new rate replaces the files.
TEST_F(FileCacheTest, MusicBecomesMonoPcmAtOutputRate) {
  const std::string mp3 = dir_.File("tone48k.mp3");
  ASSERT_EQ(RunFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-f", "lavfi", "-i",
                       "sine=frequency=1250:sample_rate=48000:duration=2", "-filter_complex",
                       "[0:a][1:a]join=inputs=2:channel_layout=stereo", "-c:a", "libmp3lame", "-b:a", "192k", mp3}),
            0);
  AddMusic(mp3, 48000, 2, 0);
  AddMusic(mp3, 48000, 2, 3000);
  for (const uint16_t rate : {44100, 32000}) {
    SCOPED_TRACE(rate);
    const std::string ref = dir_.File("ref" + std::to_string(rate) + ".pcm");
    ASSERT_EQ(RunFfmpeg({"-i", mp3, "-af", "pan=mono|c0=0.5*c0+0.5*c1", "-ar", std::to_string(rate), "-f", "s16le", ref}), 0);
    const std::vector<int16_t> reference = ReadPcm16(ref);
    ASSERT_GT(reference.size(), rate * 19u / 10);
    ASSERT_EQ(cache_.SetOutputFormat({640, 360, rate, 16}), 0u);
    cache_.WaitConversion();
    std::set<std::string> made;
    for (uint32_t n = 1; n <= 2; ++n) {
      KstSliceEntry* e = nullptr;
      ASSERT_TRUE(music_.GetAt(&e, n));
      EXPECT_EQ(e->audioRate, rate);
      EXPECT_EQ(e->channels, 1);
      const std::string path = e->tempPath;
      EXPECT_EQ(path.rfind(dir_.path() + "/", 0), 0u) << path;
      made.insert(path);
      const std::vector<int16_t> pcm = ReadPcm16(path);
      // Lengths agree within one MP3 frame at the output rate.
      EXPECT_NEAR(static_cast<double>(pcm.size()), static_cast<double>(reference.size()), 1152.0 * rate / 48000);
      double levelDb = 0;
      EXPECT_GE(AlignedSnr(reference, pcm, std::pow(10.0, kConverterGainDb / 20), &levelDb), 40.0);
      EXPECT_NEAR(levelDb, kConverterGainDb, 0.1);
    }
    EXPECT_EQ(made.size(), 2u) << "each slice has a file of its own";
    // Same rate again: nothing converted, the files stay.
    ASSERT_EQ(cache_.SetOutputFormat({640, 360, rate, 16}), 0u);
    cache_.WaitConversion();
    EXPECT_EQ(made, std::set<std::string>({TempPathOf(1), TempPathOf(2)}));
    // Only the two current files are left (a replaced file is deleted).
    std::vector<std::string> files = FilesIn(dir_.path());
    EXPECT_EQ(std::count_if(files.begin(), files.end(),
                            [](const std::string& f) { return f.find("kst.tmp") != std::string::npos; }),
              2);
  }
}

// A file that does not decode leaves its slice unconverted.
TEST_F(FileCacheTest, UndecodableMusicLeftAsItWas) {
  const std::string bad = dir_.File("noise.mp3");
  ASSERT_TRUE(WriteBytes(bad, std::string(4000, 'x').data(), 4000));
  AddMusic(bad, 48000, 2, 0);
  ASSERT_EQ(cache_.SetOutputFormat({640, 360, 44100, 16}), 0u);
  cache_.WaitConversion();
  KstSliceEntry* e = nullptr;
  ASSERT_TRUE(music_.GetAt(&e, 1));
  EXPECT_STREQ(e->tempPath, "");
  EXPECT_EQ(e->audioRate, 48000);
  EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::string>({"noise.mp3"}));
}

// A photo becomes its raw picture at its own size, planes Y, U, V (the
// pools' order), equal to ffmpeg's decoding taken from the JPEG's full range
// into video range; scaled to the output size on request (planes Y, V, U).
TEST_F(FileCacheTest, PhotoDecodedToRawPicture) {
  const std::string jpeg = MediaPath("kestrin/photo_640x480.jpg");
  char tempPath[kKstTempPathSize];
  ASSERT_EQ(cache_.ConvertPicture(jpeg.c_str(), tempPath), 0u);
  const Bytes raw = ReadBytes(tempPath);
  const std::string ref = dir_.File("ref.yuv");
  ASSERT_EQ(RunFfmpeg({"-i", jpeg, "-vf", "scale=in_range=pc:out_range=tv", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                       ref}),
            0);
  const Bytes want = ReadBytes(ref);
  const size_t area = 640 * 480;
  ASSERT_EQ(raw.size(), area * 3 / 2);
  ASSERT_EQ(want.size(), area * 3 / 2);
  EXPECT_GE(Psnr(raw.data(), want.data(), area), 40.0);
  EXPECT_GE(Psnr(raw.data() + area, want.data() + area, area / 4), 40.0) << "Cb second";
  EXPECT_GE(Psnr(raw.data() + area * 5 / 4, want.data() + area * 5 / 4, area / 4), 40.0) << "Cr third";

  char missing[kKstTempPathSize];
  EXPECT_EQ(cache_.ConvertPicture(dir_.File("none.jpg").c_str(), missing), static_cast<uint32_t>(KST_ERR_DECODER));
  EXPECT_STREQ(missing, "");

  ASSERT_EQ(cache_.SetOutputFormat({320, 240, 44100, 16}), 0u);
  std::vector<uint8_t> out(320 * 240 * 3 / 2);
  uint32_t length = 7;
  EXPECT_EQ(cache_.GetScaledPicture(jpeg.c_str(), KST_SLICE_PICTURE, out.data(), out.size() - 1, &length),
            static_cast<uint32_t>(KST_ERR_PARAMETER));
  EXPECT_EQ(length, 7u) << "nothing decoded";
  EXPECT_EQ(cache_.GetScaledPicture(jpeg.c_str(), KST_SLICE_MUSIC, out.data(), out.size(), &length),
            static_cast<uint32_t>(KST_ERR_PARAMETER));
  ASSERT_EQ(cache_.GetScaledPicture(jpeg.c_str(), KST_SLICE_PICTURE, out.data(), out.size(), &length), 0u);
  ASSERT_EQ(length, out.size());
  const std::string small = dir_.File("small.yuv");
  ASSERT_EQ(RunFfmpeg({"-i", jpeg, "-vf", "scale=320:240:flags=bilinear:in_range=pc:out_range=tv", "-f", "rawvideo",
                       "-pix_fmt", "yuv420p", small}),
            0);
  const Bytes scaled = ReadBytes(small);
  ASSERT_EQ(scaled.size(), out.size());
  EXPECT_GE(Psnr(out.data(), scaled.data(), 320 * 240), 30.0);
  EXPECT_GE(Psnr(out.data() + 320 * 240, scaled.data() + 320 * 240 * 5 / 4, 320 * 240 / 4), 30.0) << "Cr second";
}

// The folder check makes its own probe file and removes it, leaving a
// user's files alone; a folder that takes no file or is too long is refused
// and no folder kept. Two stages in one folder never share a file.
TEST_F(FileCacheTest, TempFolderChecksAndUniqueFiles) {
  const std::string user = dir_.File("test.mp4");
  ASSERT_TRUE(WriteBytes(user, "user data", 9));
  ASSERT_EQ(cache_.SetTempPath(dir_.path().c_str()), 0u);
  EXPECT_EQ(ReadBytes(user), Bytes({'u', 's', 'e', 'r', ' ', 'd', 'a', 't', 'a'}));
  EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::string>({"test.mp4"}));
  EXPECT_EQ(cache_.TempFolder(), dir_.path() + "/");

  const struct {
    std::string folder;
    uint32_t code;
  } refused[] = {
      {dir_.File("missing"), KST_ERR_SUPPORT},
      {user, KST_ERR_SUPPORT},  // a file, not a folder
      {"/" + std::string(1000, 'a'), KST_ERR_PARAMETER},
  };
  for (const auto& c : refused) {
    ASSERT_EQ(cache_.SetTempPath(dir_.path().c_str()), 0u);
    EXPECT_EQ(cache_.SetTempPath(c.folder.c_str()), c.code) << c.folder.size();
    if (c.code == KST_ERR_SUPPORT) {
      EXPECT_EQ(cache_.TempFolder(), "");
    }
  }
  EXPECT_EQ(cache_.SetTempPath(nullptr), static_cast<uint32_t>(KST_ERR_PARAMETER));

  CSliceTrack otherTrack;
  otherTrack.SetKind(KST_SLICE_MUSIC);
  CSliceFileCache other;
  ASSERT_EQ(other.Init({&otherTrack}), 0u);
  ASSERT_EQ(cache_.SetTempPath(dir_.path().c_str()), 0u);
  ASSERT_EQ(other.SetTempPath(dir_.path().c_str()), 0u);
  const std::string jpeg = MediaPath("kestrin/photo_640x480.jpg");
  std::set<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    for (CSliceFileCache* c : {&cache_, &other}) {
      char tempPath[kKstTempPathSize];
      ASSERT_EQ(c->ConvertPicture(jpeg.c_str(), tempPath), 0u);
      paths.insert(tempPath);
    }
  }
  EXPECT_EQ(paths.size(), 6u);
}

// Without a folder set, files go to the engine's private folder in the
// user's cache folder; where that cannot be (the setting names a file, the
// engine's folder there is a link), to a new private folder under TMPDIR.
// The folder used is never a link and never open to other users.
TEST(DefaultTempFolder, PrivateFolderOfTheUser) {
  TempDir dir;
  for (const char* folder : {"tmp", "home", "linked", "elsewhere", "wide", "wide/kestrin"}) {
    ASSERT_EQ(mkdir(dir.File(folder).c_str(), 0700), 0) << folder;
  }
  ASSERT_EQ(chmod(dir.File("wide/kestrin").c_str(), 0777), 0);
  ASSERT_EQ(symlink(dir.File("elsewhere").c_str(), dir.File("linked/kestrin").c_str()), 0);
  ASSERT_TRUE(WriteBytes(dir.File("file"), "x", 1));
  ScopedEnv tmp("TMPDIR", dir.File("tmp").c_str());
  const struct {
    const char* name;
    std::string cache, home;  // "" leaves the setting out
    std::string expected;     // "" for a new folder under TMPDIR
  } cases[] = {
      {"cache setting", dir.File("cache"), "", dir.File("cache/kestrin/")},
      {"the home's cache folder", "", dir.File("home"), dir.File("home/.cache/kestrin/")},
      {"a folder open to others is narrowed", dir.File("wide"), "", dir.File("wide/kestrin/")},
      {"the setting names a file", dir.File("file"), "", ""},
      {"the engine's folder is a link", dir.File("linked"), "", ""},
      {"neither setting", "", "", ""},
  };
  for (const auto& c : cases) {
    ScopedEnv cache("XDG_CACHE_HOME", c.cache.empty() ? nullptr : c.cache.c_str());
    ScopedEnv home("HOME", c.home.empty() ? nullptr : c.home.c_str());
    std::string made;
    const std::string folder = KstDefaultTempFolder(&made);
    if (c.expected.empty()) {
      EXPECT_EQ(folder.rfind(dir.File("tmp/kestrin-"), 0), 0u) << c.name << ": " << folder;
      EXPECT_EQ(made + "/", folder) << c.name;
    } else {
      EXPECT_EQ(folder, c.expected) << c.name;
      EXPECT_EQ(made, "") << c.name;
    }
    struct stat st{};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0) << c.name;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
    if (!made.empty()) {
      EXPECT_EQ(rmdir(made.c_str()), 0) << c.name;
    }
  }
  EXPECT_TRUE(FilesIn(dir.File("elsewhere")).empty());  // nothing made through the link
}

}  // namespace
