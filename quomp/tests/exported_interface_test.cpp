// Quomp through its shared library alone: arguments and handles, failures
// that destroy the player, temporary files, a full disk, and music played
// through SDL's disk audio driver compared with the decoding.
#include "quomp.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quomp_media.h"
#include "studio_test.h"

// SDL's disk audio driver keeps a few blocks of its own to the end of the
// process; they are SDL's, not the player's.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() { return "leak:libSDL2\n"; }

namespace {

using studio_test::TempDir;

constexpr size_t kBlock = 1280;  // the player's block

int OnEnd(void* user, unsigned) {
  ++*static_cast<std::atomic<int>*>(user);
  return 0;
}

QUOMP_HANDLE NewPlayer(const std::string& folder) {
  QUOMP_HANDLE h = nullptr;
  EXPECT_EQ(QUOMP_CreateQuompHandle(&h), QUOMP_OK);
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(QUOMP_SetTempFilePath(h, folder.c_str()), QUOMP_OK);
  return h;
}

// Every export, called with the given handle and otherwise good arguments.
std::vector<std::pair<const char*, std::function<int(QUOMP_HANDLE)>>> EveryExport() {
  static int seconds;
  static std::atomic<int> ends;
  return {
      {"ReleaseQuompHandle", [](QUOMP_HANDLE h) { return QUOMP_ReleaseQuompHandle(h); }},
      {"SetTempFilePath", [](QUOMP_HANDLE h) { return QUOMP_SetTempFilePath(h, "/tmp"); }},
      {"OpenFile", [](QUOMP_HANDLE h) { return QUOMP_OpenFile(h, "/tmp/none.mp3"); }},
      {"CloseFile", [](QUOMP_HANDLE h) { return QUOMP_CloseFile(h); }},
      {"StartPlay", [](QUOMP_HANDLE h) { return QUOMP_StartPlay(h); }},
      {"PausePlay", [](QUOMP_HANDLE h) { return QUOMP_PausePlay(h); }},
      {"StopPlay", [](QUOMP_HANDLE h) { return QUOMP_StopPlay(h); }},
      {"SetLocation", [](QUOMP_HANDLE h) { return QUOMP_SetLocation(h, 0); }},
      {"GetLocation", [](QUOMP_HANDLE h) { return QUOMP_GetLocation(h, &seconds); }},
      {"GetTotalTime", [](QUOMP_HANDLE h) { return QUOMP_GetTotalTime(h, &seconds); }},
      {"RegisterPlayEndCallback", [](QUOMP_HANDLE h) { return QUOMP_RegisterPlayEndCallback(h, &OnEnd, &ends); }},
  };
}

// A null handle, a handle never made and a released one are refused by every
// export; null arguments are refused and leave the player as it was.
TEST(QuompInterface, BadHandlesAndNullArgumentsAreRefused) {
  EXPECT_EQ(QUOMP_CreateQuompHandle(nullptr), QUOMP_ERR_ARGUMENT);
  int notAPlayer = 0;
  QUOMP_HANDLE released = nullptr;
  ASSERT_EQ(QUOMP_CreateQuompHandle(&released), QUOMP_OK);
  ASSERT_EQ(QUOMP_ReleaseQuompHandle(released), QUOMP_OK);
  for (QUOMP_HANDLE bad : {static_cast<QUOMP_HANDLE>(nullptr), reinterpret_cast<QUOMP_HANDLE>(&notAPlayer), released}) {
    for (const auto& call : EveryExport()) EXPECT_EQ(call.second(bad), QUOMP_ERR_ARGUMENT) << call.first << " " << bad;
  }

  TempDir dir;
  QUOMP_HANDLE h = NewPlayer(dir.path());
  EXPECT_EQ(QUOMP_SetTempFilePath(h, nullptr), QUOMP_ERR_ARGUMENT);
  EXPECT_EQ(QUOMP_OpenFile(h, nullptr), QUOMP_ERR_ARGUMENT);
  EXPECT_EQ(QUOMP_GetLocation(h, nullptr), QUOMP_ERR_ARGUMENT);
  EXPECT_EQ(QUOMP_GetTotalTime(h, nullptr), QUOMP_ERR_ARGUMENT);
  EXPECT_EQ(QUOMP_RegisterPlayEndCallback(h, nullptr, nullptr), QUOMP_OK);  // clears
  EXPECT_EQ(QUOMP_SetTempFilePath(h, std::string(510, 'f').c_str()), QUOMP_OK);  // the longest folder
  EXPECT_EQ(QUOMP_CloseFile(h), QUOMP_OK);
  EXPECT_EQ(QUOMP_ReleaseQuompHandle(h), QUOMP_OK);
}

// A failed folder or open destroys the player: the handle is refused from
// then on, and no PCM file is left.
TEST(QuompInterface, FailuresDestroyThePlayerAndLeaveNoFile) {
  TempDir dir;
  const std::string notMusic = dir.File("text.mp3");
  ASSERT_TRUE(studio_test::WriteBytes(notMusic, "this is no MP3 file at all", 26));
  TempDir temp;
  struct Case {
    const char* what;
    std::function<int(QUOMP_HANDLE)> call;
  };
  const Case cases[] = {
      {"folder of 511 bytes", [](QUOMP_HANDLE h) { return QUOMP_SetTempFilePath(h, std::string(511, 'f').c_str()); }},
      {"WAV file", [](QUOMP_HANDLE h) { return QUOMP_OpenFile(h, quomp_test::WaveFile().c_str()); }},
      {"missing file", [&](QUOMP_HANDLE h) { return QUOMP_OpenFile(h, dir.File("none.mp3").c_str()); }},
      {"text named .mp3", [&](QUOMP_HANDLE h) { return QUOMP_OpenFile(h, notMusic.c_str()); }},
      {"temp folder missing", [&](QUOMP_HANDLE h) {
         EXPECT_EQ(QUOMP_SetTempFilePath(h, dir.File("gone").c_str()), QUOMP_OK);
         return QUOMP_OpenFile(h, quomp_test::MonoShort().path.c_str());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QUOMP_HANDLE h = NewPlayer(temp.path());
    EXPECT_EQ(c.call(h), QUOMP_ERR_FAILED);
    EXPECT_EQ(QUOMP_CloseFile(h), QUOMP_ERR_ARGUMENT);
    EXPECT_EQ(QUOMP_ReleaseQuompHandle(h), QUOMP_ERR_ARGUMENT);
    EXPECT_TRUE(quomp_test::FolderNames(temp.path()).empty());
  }
}

// Start before any file (the thread ends at once), close without a file, an
// open that follows, and a second open that replaces the first PCM file.
TEST(QuompInterface, OpensReplaceTheirPcmFile) {
  studio_test::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  TempDir temp;
  QUOMP_HANDLE h = NewPlayer(temp.path());
  EXPECT_EQ(QUOMP_StartPlay(h), QUOMP_OK);
  EXPECT_EQ(QUOMP_CloseFile(h), QUOMP_OK);
  EXPECT_EQ(QUOMP_StartPlay(h), QUOMP_OK);
  int seconds = -1;
  ASSERT_EQ(QUOMP_OpenFile(h, quomp_test::StereoLong().path.c_str()), QUOMP_OK);
  EXPECT_EQ(QUOMP_GetTotalTime(h, &seconds), QUOMP_OK);
  EXPECT_EQ(seconds, 5);
  const std::vector<std::string> first = quomp_test::FolderNames(temp.path());
  ASSERT_EQ(first.size(), 1u);

  ASSERT_EQ(QUOMP_OpenFile(h, quomp_test::MonoShort().path.c_str()), QUOMP_OK);
  const std::vector<std::string> second = quomp_test::FolderNames(temp.path());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(studio_test::ReadBytes(temp.File(second[0])).size(), quomp_test::MonoShort().reference.size() * 2);
  EXPECT_EQ(QUOMP_GetTotalTime(h, &seconds), QUOMP_OK);
  EXPECT_EQ(seconds, 0);
  EXPECT_EQ(QUOMP_StartPlay(h), QUOMP_OK);
  EXPECT_EQ(QUOMP_ReleaseQuompHandle(h), QUOMP_OK);
  EXPECT_TRUE(quomp_test::FolderNames(temp.path()).empty());
}

// A disk that fills up while the PCM file is written (a file size limit in a
// child process) fails the open; the partial file is removed.
TEST(QuompInterface, FullDiskFailsTheOpen) {
  const std::string mp3 = quomp_test::StereoLong().path;
  ASSERT_FALSE(mp3.empty());
  TempDir temp;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{65536, 65536};  // far below the file's PCM
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    QUOMP_HANDLE h = nullptr;
    if (QUOMP_CreateQuompHandle(&h) != QUOMP_OK || QUOMP_SetTempFilePath(h, temp.path().c_str()) != QUOMP_OK) _exit(4);
    const int r = QUOMP_OpenFile(h, mp3.c_str());
    if (r == QUOMP_OK) _exit(5);  // a short file taken as the music
    _exit(r == QUOMP_ERR_FAILED && QUOMP_CloseFile(h) == QUOMP_ERR_ARGUMENT ? 0 : 6);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(quomp_test::FolderNames(temp.path()).empty());
}

// Played in real time through SDL's disk driver: the written sound is the
// PCM file, block after block, and ffmpeg's decoding to 80 dB.
TEST(QuompInterface, PlaysThroughSdlsDiskDriver) {
  const quomp_test::Music& music = quomp_test::Stereo44k();
  TempDir temp, out;
  const std::string raw = out.File("device.raw");
  studio_test::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  studio_test::ScopedEnv file("SDL_DISKAUDIOFILE", raw.c_str());
  std::atomic<int> ends{0};
  QUOMP_HANDLE h = NewPlayer(temp.path());
  ASSERT_EQ(QUOMP_RegisterPlayEndCallback(h, &OnEnd, &ends), QUOMP_OK);
  ASSERT_EQ(QUOMP_OpenFile(h, music.path.c_str()), QUOMP_OK);
  const std::vector<std::string> names = quomp_test::FolderNames(temp.path());
  ASSERT_EQ(names.size(), 1u);
  const std::vector<uint8_t> pcm = studio_test::ReadBytes(temp.File(names[0]));
  const size_t played = pcm.size() / kBlock * kBlock;
  ASSERT_EQ(QUOMP_StartPlay(h), QUOMP_OK);
  ASSERT_TRUE(studio_test::WaitUntil([&] { return ends > 0; }, std::chrono::seconds(20)));
  // The end is told when the last block is queued: the device plays what is
  // queued until the last block stands in its stream.
  size_t searched = 0;
  const bool lastHeard = studio_test::WaitUntil([&] {
    const std::vector<uint8_t> now = studio_test::ReadBytes(raw);
    for (size_t at = searched; at + kBlock <= now.size(); at += 4) {
      if (std::memcmp(now.data() + at, pcm.data() + played - kBlock, kBlock) == 0) return true;
    }
    if (now.size() >= kBlock) searched = (now.size() - kBlock + 4) / 4 * 4;
    return false;
  }, std::chrono::seconds(20));
  ASSERT_EQ(QUOMP_ReleaseQuompHandle(h), QUOMP_OK);  // joins the play thread
  EXPECT_EQ(ends, 1);

  const std::vector<uint8_t> heard = studio_test::ReadBytes(raw);
  if (heard.empty()) GTEST_SKIP() << "SDL's disk audio driver wrote nothing (not built in?)";
  ASSERT_TRUE(lastHeard) << "the last block never reached the device's stream";
  // Block after block of the PCM file, in order, on whole stereo frames of
  // the device's stream; only silence (a device buffer that met an empty
  // queue) may stand between two blocks. The first device buffers are left
  // out: they may have met the queue before the first block.
  const size_t skip = 8192;
  size_t pos = 0;
  while (pos + kBlock <= heard.size() && std::memcmp(heard.data() + pos, pcm.data() + skip, kBlock) != 0) pos += 4;
  ASSERT_LE(pos + kBlock, heard.size()) << "the music is not in the device's stream on whole frames";
  std::vector<int16_t> sound;
  for (size_t k = skip; k + kBlock <= played; k += kBlock) {
    size_t at = pos;
    auto matches = [&] { return std::memcmp(heard.data() + at, pcm.data() + k, kBlock) == 0; };
    auto silent = [&] { return std::all_of(heard.begin() + at, heard.begin() + at + 4, [](uint8_t b) { return b == 0; }); };
    while (at + kBlock <= heard.size() && !matches() && silent()) at += 4;
    ASSERT_TRUE(at + kBlock <= heard.size() && matches()) << "the block at byte " << k << " was lost or changed";
    const int16_t* block = reinterpret_cast<const int16_t*>(heard.data() + at);
    sound.insert(sound.end(), block, block + kBlock / 2);
    pos = at + kBlock;
  }
  EXPECT_GE(studio_test::Snr(music.reference.data() + skip / 2, sound.data(), sound.size()), 80.0);
}

// Only the QUOMP_ functions leave the library.
TEST(QuompInterface, ExportsOnlyItsOwnFunctions) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&QUOMP_CreateQuompHandle), &info), 0);
  std::string symbols;
  ASSERT_EQ(studio_test::RunProgram({"nm", "-D", "--defined-only", info.dli_fname}, &symbols), 0);
  std::istringstream lines(symbols);
  std::string line;
  int exported = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    if (type != "T") continue;
    if (name == "_init" || name == "_fini") continue;
    EXPECT_EQ(name.rfind("QUOMP_", 0), 0u) << name;
    ++exported;
  }
  EXPECT_EQ(exported, 12);
}

}  // namespace
