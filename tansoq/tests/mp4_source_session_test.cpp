// An MP4 source with a picture larger than the MP4 splitter's read buffer: the
// session leaves that picture out, goes on to the end of the file coding the
// rest, and reports the loss (keeping no movie that lacks a picture), instead
// of reading the same sample for ever.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "session/iso_splitter.h"
#include "studio_test.h"
#include "tansoq.h"
#include "testkit/media_check.h"
#include "testkit/session_watch.h"

namespace {

TEST(Mp4SourceSession, SampleLargerThanTheReadBufferIsLeftOutAndReported) {
  std::vector<uint8_t> file = studio_test::ReadBytes(studio_test::MediaPath("containers/mp4_2997.mp4"));
  ASSERT_FALSE(file.empty());
  // The video track's sample size table comes first; picture 30 (a P
  // picture) grows beyond the buffer and the file grows so that it lies
  // inside it.
  const uint8_t tag[4] = {'s', 't', 's', 'z'};
  auto at = std::search(file.begin(), file.end(), tag, tag + 4);
  ASSERT_NE(at, file.end());
  const size_t entry = static_cast<size_t>(at - file.begin()) + 16 + 4 * 30;
  const uint32_t old = uint32_t(file[entry]) << 24 | file[entry + 1] << 16 | file[entry + 2] << 8 | file[entry + 3];
  const uint32_t big = kIsoSplitBuffer + 4096;
  for (int i = 0; i < 4; ++i) file[entry + i] = static_cast<uint8_t>(big >> (24 - 8 * i));
  file.resize(file.size() + big - old);
  studio_test::TempDir dir;
  const std::string source = dir.File("big.mp4");
  {
    FILE* f = std::fopen(source.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
    std::fclose(f);
  }
  const std::string out = dir.File("out.mp4");
  TsqHandle h = TSQ_CreateHandle();
  ASSERT_NE(h, nullptr);
  TsqMediaInfo target{};
  target.systemFormat = TSQ_FORMAT_MP4;
  target.videoCount = 1;
  target.video[0] = TsqVideoEntry{TSQ_VIDEO_H264, 0, 1024, 0.0f, 320, 240};
  TsqTargetOption option{1, 10, {}};
  struct CountingWatch : tsqtest::Watch {
    int pictures = 0;
    static void OnMessage(TsqMessage* message, void* user) {
      CountingWatch* w = static_cast<CountingWatch*>(user);
      std::lock_guard<std::mutex> lock(w->m);
      if (message->type == TSQ_MSG_ENCODED_FRAME && message->streamKind == 1) ++w->pictures;
      if (message->type == TSQ_MSG_FINISHED) w->End(*message);
    }
  } watch;
  ASSERT_EQ(TSQ_SetTargetMediaInfo(h, &target, &option), TSQ_OK);
  ASSERT_EQ(TSQ_RegisterMsgCallBack(h, TSQ_MSG_ENCODED_FRAME | TSQ_MSG_FINISHED, &CountingWatch::OnMessage, &watch),
            TSQ_OK);
  ASSERT_EQ(TSQ_Start(h, source.c_str(), out.c_str()), TSQ_OK);
  ASSERT_TRUE(watch.Wait());
  EXPECT_EQ(watch.error, TSQ_E_DEMUX);
  EXPECT_EQ(TSQ_Stop(h), TSQ_E_DEMUX);
  TSQ_DestroyHandle(h);
  // The pictures after the lost one are decoded from it and may be damaged,
  // but every one of them was coded; the movie is not kept.
  EXPECT_EQ(watch.pictures, 59);
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
