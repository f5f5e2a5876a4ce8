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
//
// glib keeps its table of interned strings (quarks) in one block that it
// allocates when the library is loaded; when more quarks are made than the
// block holds, it moves them to a larger block and drops the old one on
// purpose, since other threads may still read it. How many quarks a process
// makes depends on the desktop libraries installed (the web engine's media
// stack, themes), so on some machines the first block is reported. glib has
// no frame pointers, so g_malloc is the only frame of glib's the check sees;
// our own code in these tests never allocates through glib.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libqoffscreen.so\n"
         "leak:QScreen::QScreen\n"
         "leak:QPlatformScreen::QPlatformScreen\n"
         "leak:QWindowSystemInterface::handleScreenAdded\n"
         "leak:ExternalRefCountData::getAndRef\n"
         "leak:QObject::QObject\n"
         "leak:libQt5WebKit.so\n"
         "leak:^g_malloc$\n";
}

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
