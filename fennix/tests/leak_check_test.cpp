// The leak check of the widget tests stays quiet about what the desktop
// libraries below Qt drop on purpose, and only about that.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

namespace {

// A process that loads many desktop libraries (a web engine's media stack,
// a theme) interns more strings in glib than its first block holds; glib then
// moves them to a larger block and never frees the first. Interning a few
// thousand strings here does the same on any machine, so the test binary's
// leak check at exit sees that block whatever is installed.
TEST(LeakCheck, GlibsOutgrownQuarkBlockIsNotReported) {
  using QuarkFromString = unsigned (*)(const char*);
  auto quark = reinterpret_cast<QuarkFromString>(dlsym(RTLD_DEFAULT, "g_quark_from_string"));
  ASSERT_NE(quark, nullptr) << "glib is not loaded under Qt";
  unsigned first = 0;
  unsigned last = 0;
  for (int i = 0; i < 4096; ++i) {
    const std::string name = "studio-leak-check-" + std::to_string(i);
    last = quark(name.c_str());
    if (i == 0) first = last;
  }
  EXPECT_EQ(last - first, 4095u);
}

}  // namespace
