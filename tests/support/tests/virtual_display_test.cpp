// The tests' one way to an X server: a display that starts is named, and one
// that does not says why, with the server's own words and how it ended.
#include "virtual_display.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "studio_test.h"

namespace {

// Puts a folder in front of PATH for the object's life.
class PathFront {
 public:
  explicit PathFront(const std::string& folder) : old_(qgetenv("PATH")) {
    qputenv("PATH", QByteArray::fromStdString(folder) + ":" + old_);
  }
  ~PathFront() { qputenv("PATH", old_); }

 private:
  QByteArray old_;
};

TEST(VirtualDisplay, StartsAServerAndNamesItsDisplay) {
  VirtualDisplay display;
  EXPECT_TRUE(QRegularExpression("^:[0-9]+$").match(display.Name()).hasMatch())
      << display.Name().toStdString() << " " << display.Failure();
  EXPECT_EQ(display.Failure(), "");
}

TEST(VirtualDisplay, AServerThatEndsIsReportedWithItsAnswer) {
  studio_test::TempDir dir;
  QFile fake(QString::fromStdString(dir.path() + "/Xvfb"));
  ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
  fake.write("#!/bin/sh\necho 'Fatal server error: could not open default font' >&2\nexit 7\n");
  fake.close();
  ASSERT_TRUE(fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  PathFront front(dir.path());
  VirtualDisplay display;
  EXPECT_TRUE(display.Name().isEmpty());
  EXPECT_NE(display.Failure().find("Xvfb ended with status 7"), std::string::npos) << display.Failure();
  EXPECT_NE(display.Failure().find("could not open default font"), std::string::npos) << display.Failure();
}

}  // namespace
