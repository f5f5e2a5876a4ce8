// The session table and manager with a stand-in session, to check what the
// table does around a session: argument checks, forwarding, and how a handle is
// torn down while its worker runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/decoder_session.h"
#include "core/port_table.h"
#include "gorvel.h"
#include "studio_test.h"

namespace {

using VT_GORVEL_NAMESPACE::IDecoder;

struct Record {
  std::atomic<int> inputs{0}, stops{0}, pauses{0}, frames{0}, endCalls{0}, deletes{0};
  std::atomic<int> lastPause{-1};
  std::atomic<bool> stopSeenByWorker{false};
  std::atomic<bool> failCreate{false};
};
Record* g_record = nullptr;

// A session whose worker delivers frames every millisecond until its stop
// flag is raised: a file that never ends.
class EndlessSession : public IDecoder {
 public:
  ~EndlessSession() override {
    Join();
    ++g_record->deletes;
  }
  int InputParam(const GRV_INPUT_PARAM* param) override {
    ++g_record->inputs;
    param_ = *param;
    stop_ = false;
    worker_ = std::thread([this] {
      GRV_FRAME_INFOR info{};
      info.kind = GRV_FRAME_YUV420;
      while (!stop_) {
        void* data = nullptr;
        int length = 0;
        if (param_.callback) param_.callback(&info, &data, &length, param_.user);
        ++g_record->frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      g_record->stopSeenByWorker = true;
      void* data = nullptr;
      int length = 0;
      if (param_.callback) param_.callback(nullptr, &data, &length, param_.user);
      ++g_record->endCalls;
    });
    return GRV_OK;
  }
  int Stop() override {
    ++g_record->stops;
    stop_ = true;
    Join();
    return GRV_OK;
  }
  int Pause(int flag) override {
    ++g_record->pauses;
    g_record->lastPause = flag;
    return GRV_OK;
  }

 private:
  void Join() {
    if (worker_.joinable()) worker_.join();
  }
  GRV_INPUT_PARAM param_{};
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

int MakeEndless(int, IDecoder** out) {
  if (g_record->failCreate) return GRV_ERR_FAILED;
  *out = new EndlessSession;
  return GRV_OK;
}

class PortTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_record = &record_;
    VT_GORVEL_NAMESPACE::SetSessionFactory(MakeEndless);
  }
  void TearDown() override {
    VT_GORVEL_NAMESPACE::SetSessionFactory(nullptr);
    g_record = nullptr;
  }
  Record record_;
};

TEST_F(PortTableTest, InputParamChecksRecordAndPathThenForwards) {
  GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GRV_InputParam(h, nullptr), GRV_ERR_ARGUMENT);
  GRV_INPUT_PARAM param{};
  EXPECT_EQ(GRV_InputParam(h, &param), GRV_ERR_ARGUMENT);  // null path
  std::string longPath(GRV_MAX_PATH + 1, 'a');
  param.path = longPath.c_str();
  EXPECT_EQ(GRV_InputParam(h, &param), GRV_ERR_ARGUMENT);
  EXPECT_EQ(record_.inputs.load(), 0);
  longPath.pop_back();  // exactly the limit
  param.path = longPath.c_str();
  EXPECT_EQ(GRV_InputParam(h, &param), GRV_OK);
  EXPECT_EQ(record_.inputs.load(), 1);

  EXPECT_EQ(GRV_Pause(h, 1), GRV_OK);
  EXPECT_EQ(record_.lastPause.load(), 1);
  EXPECT_EQ(GRV_Stop(h), GRV_OK);
  EXPECT_EQ(record_.endCalls.load(), 1);
  GRV_DestroyHandle(h);
  EXPECT_EQ(record_.deletes.load(), 1);
}

// Destroying a running session without a stop ends its worker at once: the
// stop flag is raised before the worker is joined.
TEST_F(PortTableTest, DestroyStopsARunningSession) {
  GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  ASSERT_NE(h, nullptr);
  GRV_INPUT_PARAM param{};
  param.path = "/endless.mp4";
  ASSERT_EQ(GRV_InputParam(h, &param), GRV_OK);
  ASSERT_TRUE(studio_test::WaitUntil([this] { return record_.frames >= 3; }));
  GRV_DestroyHandle(h);  // would never return if the worker were only joined
  EXPECT_TRUE(record_.stopSeenByWorker.load());
  EXPECT_EQ(record_.endCalls.load(), 1);
  EXPECT_EQ(record_.deletes.load(), 1);
  EXPECT_EQ(GRV_Stop(h), GRV_ERR_HANDLE);
}

// A worker's callback may call GRV_ functions on other handles while its own
// handle is being destroyed: destroy must not hold the table lock then.
struct Neighbour {
  GRV_HANDLE other;
  std::atomic<int> answers{0};
};

int CallNeighbour(GRV_FRAME_INFOR*, void**, int*, void* user) {
  Neighbour* n = static_cast<Neighbour*>(user);
  if (GRV_Pause(n->other, 0) == GRV_OK) ++n->answers;
  return 0;
}

TEST_F(PortTableTest, CallbacksReachOtherHandlesDuringDestroy) {
  GRV_HANDLE a = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  GRV_HANDLE b = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  Neighbour n{b};
  GRV_INPUT_PARAM param{};
  param.path = "/endless.mp4";
  param.callback = CallNeighbour;
  param.user = &n;
  ASSERT_EQ(GRV_InputParam(a, &param), GRV_OK);
  ASSERT_TRUE(studio_test::WaitUntil([&n] { return n.answers >= 3; }));
  GRV_DestroyHandle(a);  // the end-of-stream callback still reaches b
  EXPECT_GE(n.answers.load(), 4);
  GRV_DestroyHandle(b);
}

TEST_F(PortTableTest, FailedSessionCreationReleasesTheSlot) {
  record_.failCreate = true;
  EXPECT_EQ(GRV_CreateHandle(GRV_SESSION_VIDEO_FILE), nullptr);
  EXPECT_EQ(GrvPortTable().State(0), GRV_CPortToHandle::kDestroyed);
  record_.failCreate = false;
  GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);  // takes slot 0 again
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GrvPortTable().Find(h), 0);
  EXPECT_EQ(GrvPortTable().State(0), GRV_CPortToHandle::kTaken);
  GRV_DestroyHandle(h);
  EXPECT_EQ(GrvPortTable().State(0), GRV_CPortToHandle::kDestroyed);
}

}  // namespace
