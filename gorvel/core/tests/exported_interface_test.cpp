// The exported interface as a caller of the shared library sees it.
#include "gorvel.h"
#include "studio_test.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(GorvelApi, VersionAndHandleKinds) {
  EXPECT_EQ(GRV_GetVersion(), 0x01000001u);
  // Kinds 1 to 3 only: kind 4 makes no handle either (there is no handle
  // without a session).
  for (int bad : {0, 4, 5, -1, 1000}) EXPECT_EQ(GRV_CreateHandle(bad), nullptr) << bad;
  std::set<GRV_HANDLE> handles;
  for (int kind : {1, 2, 3}) {
    GRV_HANDLE h = GRV_CreateHandle(kind);
    ASSERT_NE(h, nullptr) << kind;
    handles.insert(h);
  }
  EXPECT_EQ(handles.size(), 3u);
  for (GRV_HANDLE h : handles) GRV_DestroyHandle(h);
}

TEST(GorvelApi, EveryResultCodeHasItsOwnText) {
  studio_test::ExpectEveryCodeHasItsOwnText<int>({GRV_OK, GRV_ERR_ARGUMENT, GRV_ERR_NO_SESSION, GRV_ERR_NO_MEMORY, GRV_ERR_FILE, GRV_ERR_RESOURCE, GRV_ERR_FAILED, GRV_ERR_HANDLE, GRV_ERR_DECODER}, GRV_ResultText, {1, -1, 10, 0x7FFFFFFF});
}

TEST(GorvelApi, TableHoldsAThousandHandlesAndReusesFreedSlots) {
  std::vector<GRV_HANDLE> handles;
  for (int i = 0; i < 1000; ++i) {
    GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
    ASSERT_NE(h, nullptr) << i;
    handles.push_back(h);
  }
  EXPECT_EQ(GRV_CreateHandle(GRV_SESSION_VIDEO_FILE), nullptr);
  GRV_DestroyHandle(handles[500]);
  GRV_HANDLE again = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  EXPECT_NE(again, nullptr);
  handles[500] = again;
  EXPECT_EQ(GRV_CreateHandle(GRV_SESSION_VIDEO_FILE), nullptr);
  for (GRV_HANDLE h : handles) GRV_DestroyHandle(h);
  GRV_HANDLE after = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  EXPECT_NE(after, nullptr);
  GRV_DestroyHandle(after);
}

TEST(GorvelApi, UnknownAndDestroyedHandlesAnswer8) {
  GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  ASSERT_NE(h, nullptr);
  GRV_DestroyHandle(h);
  int madeUp = 0;
  GRV_INPUT_PARAM param{};
  param.path = "/nonexistent.mp4";
  GRV_MEDIA_INFOR info{};
  for (GRV_HANDLE bad : {h, reinterpret_cast<GRV_HANDLE>(&madeUp), static_cast<GRV_HANDLE>(nullptr)}) {
    EXPECT_EQ(GRV_InputParam(bad, &param), GRV_ERR_HANDLE);
    EXPECT_EQ(GRV_Pause(bad, 1), GRV_ERR_HANDLE);
    EXPECT_EQ(GRV_Stop(bad), GRV_ERR_HANDLE);
    EXPECT_EQ(GRV_GetSourceMediaInfor(bad, "/x", &info), GRV_ERR_HANDLE);
    GRV_DestroyHandle(bad);  // does nothing
  }
}

// Every kind of handle probes; a refused kind leaves no slot taken.
TEST(GorvelApi, EveryHandleProbes) {
  GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  ASSERT_NE(h, nullptr);
  GRV_MEDIA_INFOR out{};
  EXPECT_EQ(GRV_GetSourceMediaInfor(h, nullptr, &out), GRV_ERR_ARGUMENT);
  EXPECT_EQ(GRV_GetSourceMediaInfor(h, "/tmp/x.mp4", nullptr), GRV_ERR_ARGUMENT);
  for (int kind : {GRV_SESSION_VIDEO_FILE, GRV_SESSION_MP3_FILE, GRV_SESSION_PICTURE}) {
    GRV_HANDLE any = GRV_CreateHandle(kind);
    EXPECT_EQ(GRV_GetSourceMediaInfor(any, "/nonexistent/x.mp4", &out), GRV_ERR_FAILED) << kind;
    GRV_DestroyHandle(any);
  }
  GRV_DestroyHandle(h);
  // 1000 refused creations take no slot: a thousand handles still fit.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(GRV_CreateHandle(4), nullptr);
  std::vector<GRV_HANDLE> all;
  for (int i = 0; i < 1000; ++i) {
    all.push_back(GRV_CreateHandle(GRV_SESSION_MP3_FILE));
    ASSERT_NE(all.back(), nullptr) << i;
  }
  for (GRV_HANDLE each : all) GRV_DestroyHandle(each);
}

// Many threads create, use and destroy handles at once; every handle a thread
// got stays its own until it destroys it.
TEST(GorvelApi, ConcurrentCreateAndDestroy) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&failures, t] {
      std::vector<GRV_HANDLE> mine;
      for (int round = 0; round < 300; ++round) {
        GRV_HANDLE h = GRV_CreateHandle(1 + (round + t) % 3);
        if (!h) {
          ++failures;
          continue;
        }
        mine.push_back(h);
        if (GRV_Pause(h, 0) == GRV_ERR_HANDLE) ++failures;
        if (mine.size() > 20) {
          GRV_DestroyHandle(mine.front());
          mine.erase(mine.begin());
        }
      }
      for (GRV_HANDLE h : mine) {
        if (GRV_Stop(h) == GRV_ERR_HANDLE) ++failures;
        GRV_DestroyHandle(h);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// Only regular files are media: a pipe, a folder and an endless device are
// refused at once with the interface's file codes, by the probe and by every
// kind of session. A call that blocks on the pipe is released after a few
// seconds (writers come and go) and fails the test.
TEST(GorvelApi, RefusesWhatIsNotARegularFile) {
  studio_test::TempDir dir;
  const std::string folder = dir.path();
  const std::string fifo = dir.File("clip.mp4");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto within = [&fifo](const char* what, const std::function<int()>& call) {
    std::future<int> done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << what << " blocks";
      while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        close(open(fifo.c_str(), O_RDWR | O_NONBLOCK));  // a writer comes and goes
      }
    }
    return done.get();
  };
  for (const std::string& path : {fifo, folder, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    GRV_MEDIA_INFOR info{};
    GRV_HANDLE probe = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
    EXPECT_EQ(within("probe", [&] { return GRV_GetSourceMediaInfor(probe, path.c_str(), &info); }), GRV_ERR_FAILED);
    GRV_DestroyHandle(probe);
    for (int kind : {GRV_SESSION_VIDEO_FILE, GRV_SESSION_MP3_FILE, GRV_SESSION_PICTURE}) {
      SCOPED_TRACE(kind);
      GRV_HANDLE session = GRV_CreateHandle(kind);
      GRV_INPUT_PARAM param{};
      param.path = path.c_str();
      param.end = 0xFFFFFFFF;
      EXPECT_EQ(within("session", [&] { return GRV_InputParam(session, &param); }), GRV_ERR_FILE);
      GRV_DestroyHandle(session);
    }
  }
}

}  // namespace
