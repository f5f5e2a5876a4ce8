// GoogleTest inside a QApplication for the web view's tests, offscreen.
#include <gtest/gtest.h>

#include <QApplication>

// Qt's offscreen platform never frees its screen objects, and the web engine
// keeps caches and its script heap's blocks to the end of the process; the
// engine's frames are the whole stack the leak check sees for them. A leak of
// ours still shows by its own allocation.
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
