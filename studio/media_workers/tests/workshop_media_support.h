// What the workshop's worker and dialog tests share: paths of the media set's
// engine files and an engine adapter that lives for one test.
#ifndef STUDIO_WORKSHOP_MEDIA_SUPPORT_H
#define STUDIO_WORKSHOP_MEDIA_SUPPORT_H

#include <gtest/gtest.h>

#include <QString>

#include <string>

#include "EditOperator.h"
#include "studio_test.h"

namespace workshop_test {

// A file of the media set's engine folder (clips, photos and music).
inline QString Media(const char* name) {
  return QString::fromStdString(studio_test::MediaPath(std::string("kestrin/") + name));
}

inline QString Q(const std::string& s) { return QString::fromStdString(s); }

// A test with the real engine behind the adapter, made on the GUI thread.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    op_ = EditOperator::GetInstance();
    ASSERT_NE(op_, nullptr);
    ASSERT_TRUE(op_->HasHandle());
  }
  void TearDown() override { EditOperator::ReleaseInstance(); }

  EditOperator* op_ = nullptr;
};

}  // namespace workshop_test

#endif  // STUDIO_WORKSHOP_MEDIA_SUPPORT_H
