// An export that cannot be done says why: a folder that may not be written
// and a clip the engine cannot decode each end with their own code, through
// the start or the progress call, and leave no file behind. (A full disk is
// in export_sync_test.cpp, beside the writer's other limits.)
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "export_wait.h"
#include "kestrin.h"
#include "studio_test.h"

using namespace studio_test;

namespace {

std::string Sized(const std::string& name) { return MediaPath("export_sizes/" + name); }

size_t Entries(const std::string& folder) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// A folder the movie may not go into: read-only for its owner, in a child
// process that has given up every capability (so that the superuser, too,
// meets the folder's mode). The start says so and makes no file there.
TEST(ExportCauses, FolderThatMayNotBeWrittenIsNamedAtTheStart) {
  TempDir dir;
  const std::string folder = dir.File("movies");
  ASSERT_EQ(mkdir(folder.c_str(), 0500), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2]{};
    if (syscall(SYS_capset, &header, none) != 0) _exit(3);
    ExportEngine e;
    if (e.h() == nullptr || e.AddVideo(Sized("sd_854x480.mp4"), 1000) != KST_OK) _exit(4);
    float progress = 0;
    const uint32_t r = e.ExportTo(folder + "/movie.mp4", &progress);
    _exit(r == KST_ERR_ACCESS ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Entries(folder), 0u);
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
}

// A clip damaged in the middle inserts (it probes) but cannot be decoded to
// its end: the export ends with the code of a source that cannot be read and
// -1, every later poll answers the same until the stop, and nothing is left
// in the folder.
TEST(ExportCauses, ClipThatCannotBeDecodedEndsTheExport) {
  TempDir dir;
  ExportEngine e;
  ASSERT_NE(e.h(), nullptr);
  ASSERT_EQ(e.AddVideo(Sized("sd_854x480.mp4"), 1000), KST_OK);
  ASSERT_EQ(e.AddVideo(studio_test::MediaPath("damaged/h264_snd_zeroed.mp4"), 4000), KST_OK);
  float progress = 0;
  EXPECT_EQ(e.ExportTo(dir.File("movie.mp4"), &progress), KST_ERR_DECODER);
  EXPECT_EQ(progress, -1.0f);
  progress = 0;
  EXPECT_EQ(KST_Mux_GetProgress(e.h(), &progress), KST_ERR_DECODER);
  EXPECT_EQ(progress, -1.0f);
  EXPECT_EQ(KST_Mux_Stop(e.h(), 0), KST_OK);
  EXPECT_EQ(KST_Mux_GetProgress(e.h(), &progress), KST_ERR_CALLORDER);
  EXPECT_EQ(Entries(dir.path()), 0u);
}

}  // namespace
