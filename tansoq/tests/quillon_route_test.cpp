// TSQ_SetCap's per-frame transcoding route with a Quillon library of the
// test's own. Tansoq loads the library from its own folder, so the test runs
// Tansoq from a private folder (links to the build's libraries) with the
// stand-in under the library's file name; no other test sees it. The
// stand-in's probe answers 1 or fails at each step, and its transcoding call
// passes every access unit through (behind an access unit delimiter), so the
// movie of a run holds the source's own pictures.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/quillon.h"
#include "studio_test.h"
#include "tansoq.h"

namespace {

using studio_test::ReadBytes;
using studio_test::TempDir;

// The TSQ_ functions of the private Tansoq.
struct Tansoq {
  void* library = nullptr;
  TsqHandle (*create)() = nullptr;
  TSQ_RESULT (*destroy)(TsqHandle) = nullptr;
  TSQ_RESULT (*setTarget)(TsqHandle, const TsqMediaInfo*, TsqTargetOption*) = nullptr;
  TSQ_RESULT (*setCap)(TsqHandle, unsigned, unsigned) = nullptr;
  TSQ_RESULT (*registerMessages)(TsqHandle, unsigned, TsqMsgCallback, void*) = nullptr;
  TSQ_RESULT (*start)(TsqHandle, const char*, const char*) = nullptr;
  TSQ_RESULT (*stop)(TsqHandle) = nullptr;

  template <typename F>
  bool Bind(F* fn, const char* name) {
    *fn = reinterpret_cast<F>(dlsym(library, name));
    return *fn != nullptr;
  }
  // Tansoq stays loaded to the end of the process, as when a program links
  // it: what it keeps for the process's life stays in reach.
  bool Load(const std::string& path) {
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    return library && Bind(&create, "TSQ_CreateHandle") && Bind(&destroy, "TSQ_DestroyHandle") &&
           Bind(&setTarget, "TSQ_SetTargetMediaInfo") && Bind(&setCap, "TSQ_SetCap") &&
           Bind(&registerMessages, "TSQ_RegisterMsgCallBack") && Bind(&start, "TSQ_Start") &&
           Bind(&stop, "TSQ_Stop");
  }
  ~Tansoq() {
    if (library) dlclose(library);
  }
};

// The stand-in as the test controls it: loaded by the test too, so that it
// stays loaded (and keeps its counts) between Tansoq's loads.
struct StandIn {
  void* library = nullptr;
  int (*state)(QlnInitParam*) = nullptr;
  void (*failAt)(int) = nullptr;
  void (*calls)(int[3], bool) = nullptr;

  bool Load(const std::string& path) {
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    state = reinterpret_cast<int (*)(QlnInitParam*)>(dlsym(library, "QlnStub_State"));
    failAt = reinterpret_cast<void (*)(int)>(dlsym(library, "QlnStub_FailAt"));
    calls = reinterpret_cast<void (*)(int[3], bool)>(dlsym(library, "QlnStub_Calls"));
    return state && failAt && calls;
  }
  std::vector<int> Calls() {
    int c[3];
    calls(c, true);
    return {c[0], c[1], c[2]};
  }
  void Unload() {
    if (library) dlclose(library);
    library = nullptr;
  }
  ~StandIn() { Unload(); }
};

// The end message of a run.
struct EndWatch {
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
  uint32_t error = 0;
  static void OnMessage(TsqMessage* message, void* user) {
    EndWatch* w = static_cast<EndWatch*>(user);
    if (message->type != TSQ_MSG_FINISHED) return;
    std::lock_guard<std::mutex> lock(w->m);
    w->ended = true;
    w->error = message->error;
    w->cv.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(300), [this] { return ended; });
  }
};

// MP4 with H.264 of the source's size and rate, no sound.
TsqMediaInfo Mp4Target(uint32_t codec) {
  TsqMediaInfo t{};
  t.systemFormat = TSQ_FORMAT_MP4;
  t.videoCount = 1;
  t.video[0] = TsqVideoEntry{codec, 0, 1024, 25.0f, 320, 240};
  return t;
}

std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

class QuillonRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tansoq and the libraries beside it, linked into the private folder.
    const std::string bin = Folder(TANSOQ_LIBRARY_PATH);
    DIR* d = opendir(bin.c_str());
    ASSERT_NE(d, nullptr) << bin;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.find(".so") == std::string::npos) continue;
      ASSERT_EQ(symlink((bin + name).c_str(), dir_.File(name).c_str()), 0) << name;
    }
    closedir(d);
  }

  // The stand-in under the library's file name (a new file: a loaded one is
  // never written over).
  void Install(const char* stub) {
    std::remove(library_.c_str());
    ASSERT_TRUE(studio_test::WriteBytes(library_, ReadBytes(stub)));
  }

  TSQ_RESULT Choose(Tansoq& t, uint32_t codec, unsigned flags = 1, unsigned value = 2) {
    TsqHandle h = t.create();
    TsqMediaInfo target = Mp4Target(codec);
    EXPECT_EQ(t.setTarget(h, &target, nullptr), TSQ_OK);
    const TSQ_RESULT r = t.setCap(h, flags, value);
    t.destroy(h);
    return r;
  }

  TempDir dir_;
  const std::string library_ = dir_.File(kQuillonFileName);
};

TEST_F(QuillonRoute, ProbedChosenRunAndForgotten) {
  Tansoq t;
  ASSERT_TRUE(t.Load(dir_.File("libtansoq.so"))) << dlerror();

  // Without the library, and with one that lacks an entry point, the route
  // is refused; a target that names no video codec yet, or another codec,
  // is refused before any library is looked for.
  EXPECT_EQ(Choose(t, TSQ_VIDEO_H264), TSQ_E_UNSUPPORTED);
  Install(QUILLON_STUB_PARTIAL_PATH);
  EXPECT_EQ(Choose(t, TSQ_VIDEO_H264), TSQ_E_UNSUPPORTED);
  Install(QUILLON_STUB_PATH);
  StandIn stub;
  ASSERT_TRUE(stub.Load(library_)) << dlerror();
  EXPECT_EQ(Choose(t, 0), TSQ_E_STATE);
  EXPECT_EQ(Choose(t, TSQ_VIDEO_MPEG4), TSQ_E_UNSUPPORTED);
  EXPECT_EQ(stub.Calls(), (std::vector<int>{0, 0, 0}));

  // The probe: create, init with the probe's record, destroy the handle it
  // made; a failing step refuses the route.
  struct Case {
    const char* name;
    int failAt;
    TSQ_RESULT expected;
    std::vector<int> calls;  // create, init, destroy
  };
  const Case cases[] = {
      {"answers 1", 0, TSQ_OK, {1, 1, 1}},
      {"create answers 0", 1, TSQ_E_UNSUPPORTED, {1, 0, 0}},
      {"create makes no handle", 2, TSQ_E_UNSUPPORTED, {1, 0, 0}},
      {"init answers 0", 3, TSQ_E_UNSUPPORTED, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    stub.failAt(c.failAt);
    EXPECT_EQ(Choose(t, TSQ_VIDEO_H264), c.expected) << c.name;
    EXPECT_EQ(stub.Calls(), c.calls) << c.name;
    EXPECT_EQ(stub.state(nullptr), 0) << c.name;  // no handle left alive
  }
  stub.failAt(0);
  QlnInitParam init{};
  ASSERT_EQ(Choose(t, TSQ_VIDEO_H264), TSQ_OK);
  stub.state(&init);
  const uint32_t probe[6] = {1, 1, 15, 1024, 704, 576};
  for (int i = 0; i < 39; ++i) EXPECT_EQ(init.words[i], i < 6 ? probe[i] : 0u) << "word " << i;
  // Flag 2 refuses the call after the path was chosen (and probed).
  EXPECT_EQ(Choose(t, TSQ_VIDEO_H264, 3, 2), TSQ_E_UNSUPPORTED);
  stub.Calls();

  // A run on the route: every access unit through the library into the
  // movie, which then holds the source's own pictures. TSQ_Stop returns the
  // session to decoding: a second run makes no handle of the library.
  const std::string source = studio_test::MediaPath("tqquillon/ip.ts");
  TsqHandle h = t.create();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "per-frame transcoding" : "decoding after TSQ_Stop");
    TsqMediaInfo target = Mp4Target(TSQ_VIDEO_H264);
    ASSERT_EQ(t.setTarget(h, &target, nullptr), TSQ_OK);
    if (run == 0) {
      ASSERT_EQ(t.setCap(h, 1, 2), TSQ_OK);
    }
    EndWatch watch;
    ASSERT_EQ(t.registerMessages(h, TSQ_MSG_FINISHED, &EndWatch::OnMessage, &watch), TSQ_OK);
    const std::string movie = dir_.File("run" + std::to_string(run) + ".mp4");
    ASSERT_EQ(t.start(h, source.c_str(), movie.c_str()), TSQ_OK);
    ASSERT_TRUE(watch.Wait());
    EXPECT_EQ(watch.error, TSQ_OK);
    ASSERT_EQ(t.stop(h), TSQ_OK);
    // The probe of TSQ_SetCap made one handle, the run's route another.
    const std::vector<int> calls = stub.Calls();
    EXPECT_EQ(calls[0], run == 0 ? 2 : 0);
    EXPECT_EQ(stub.state(nullptr), 0);  // the route's handle went with the run
    const std::vector<std::string> want = studio_test::FrameMd5Sums(source + ".framemd5");
    ASSERT_EQ(want.size(), 25u);
    const std::string sums = dir_.File("run" + std::to_string(run) + ".framemd5");
    ASSERT_EQ(studio_test::RunFfmpeg({"-i", movie, "-map", "0:v:0", "-fps_mode", "passthrough", "-pix_fmt",
                                      "yuv420p", "-f", "framemd5", sums}),
              0);
    const std::vector<std::string> got = studio_test::FrameMd5Sums(sums);
    ASSERT_EQ(got.size(), want.size());
    if (run == 0) {
      EXPECT_EQ(got, want);
      stub.state(&init);
      const std::pair<int, uint32_t> words[] = {{2, 25}, {3, 1024}, {4, 320}, {5, 240}};
      for (const auto& w : words) EXPECT_EQ(init.words[w.first], w.second) << "word " << w.first;
    } else {
      EXPECT_NE(got, want);  // coded anew by the encoder
    }
  }
  t.destroy(h);
  stub.Unload();
}

}  // namespace
