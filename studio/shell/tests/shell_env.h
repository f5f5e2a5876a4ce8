// The user's folders of a test redirected into a private temporary tree:
// HOME and the XDG configuration, cache and data folders (each path holds a
// blank, as real ones may).
#ifndef SHELL_TESTS_SHELL_ENV_H
#define SHELL_TESTS_SHELL_ENV_H

#include <string>

#include <sys/stat.h>

#include "studio_test.h"

class ShellEnv {
 public:
  ShellEnv()
      : home_("HOME", Make("home").c_str()),
        config_("XDG_CONFIG_HOME", Make("my config").c_str()),
        cache_("XDG_CACHE_HOME", Make("my cache").c_str()),
        data_("XDG_DATA_HOME", Make("my data").c_str()) {}

  std::string Home() const { return dir_.File("home"); }
  std::string Config() const { return dir_.File("my config") + "/Tarnix"; }
  std::string Cache() const { return dir_.File("my cache") + "/Tarnix"; }
  std::string Data() const { return dir_.File("my data") + "/Tarnix"; }
  std::string File(const std::string& name) const { return dir_.File(name); }

 private:
  std::string Make(const std::string& name) {
    const std::string path = dir_.File(name);
    mkdir(path.c_str(), 0700);
    return path;
  }

  studio_test::TempDir dir_;
  studio_test::ScopedEnv home_, config_, cache_, data_;
};

#endif  // SHELL_TESTS_SHELL_ENV_H
