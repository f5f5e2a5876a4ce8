// The program-wide setting of the media library's widget tests: the user's
// folders redirected, the stand-in thumbnail player and the skin plug-in.
// A test program registers it once with AddGlobalTestEnvironment.
#ifndef STUDIO_WORKSHOP_LIBRARY_ENVIRONMENT_H
#define STUDIO_WORKSHOP_LIBRARY_ENVIRONMENT_H

#include <gtest/gtest.h>

#include <QPluginLoader>

#include <memory>

#include "CAppData.h"
#include "EditOperator.h"
#include "fake_thumb_player.h"
#include "shell_env.h"

class LibraryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    shell_.reset(new ShellEnv());
    SetDefaultThumbPlayer(&player_);
    skin_.setFileName(LINTARO_PLUGIN);
    ASSERT_TRUE(skin_.load()) << skin_.errorString().toStdString();
  }
  void TearDown() override {
    EditOperator::ReleaseInstance();
    CAppData::ReleaseInstance();
    SetDefaultThumbPlayer(nullptr);
    shell_.reset();
  }

 private:
  std::unique_ptr<ShellEnv> shell_;
  FakeThumbPlayer player_;
  QPluginLoader skin_;
};

#endif  // STUDIO_WORKSHOP_LIBRARY_ENVIRONMENT_H
