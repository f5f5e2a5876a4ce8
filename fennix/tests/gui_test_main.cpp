// GoogleTest inside a QApplication, for tests of widgets and of objects that
// need an event loop. The tests run in Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>

// Qt 5.15's offscreen platform never frees its screen objects at exit, and
// the web engine (in every test that builds the main window, whose community
// page is a web view) keeps caches and its script heap's blocks to the end of
// the process. Qt's own frames are the whole stack the leak check sees for
// them (Qt keeps no frame pointers); a leak of ours still shows by its own
// allocation.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libqoffscreen.so\n"
         "leak:QScreen::QScreen\n"
         "leak:QPlatformScreen::QPlatformScreen\n"
         "leak:QWindowSystemInterface::handleScreenAdded\n"
         "leak:ExternalRefCountData::getAndRef\n"
         "leak:QObject::QObject\n"
         "leak:libQt5WebKit.so\n";
}

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
