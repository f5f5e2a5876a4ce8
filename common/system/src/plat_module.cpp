// Libraries next to our own code, and the time names of files.
#include "plat.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

// out must hold 16 bytes for a four-digit year: 15 characters and the terminator. tm_year counts
// from 1900 and tm_mon from 0, so 116 and 2 begin the name with 201603.
void Plat_MakeTimeNameAt(const std::tm& when, char* out) {
  if (!out) return;
  char work[40];
  std::snprintf(work, sizeof work, "%4d%02d%02d_%02d%02d%02d", when.tm_year + 1900, when.tm_mon + 1,
                when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
  std::memcpy(out, work, std::strlen(work) + 1);
}

void Plat_MakeTimeName(char* out) {
  if (!out) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  Plat_MakeTimeNameAt(local, out);
}

int Plat_LoadOwnFolderLibrary(void** slot, const char* fileName) {
  if (!slot || !fileName) return 0;
  // A filled slot counts as success before fileName is looked at, so repeated calls load the
  // library once.
  if (*slot) return 1;
  Dl_info info{};
  // The address of this very function tells dladdr which binary holds it, so the search does not
  // depend on the working directory.
  if (!dladdr(reinterpret_cast<void*>(&Plat_LoadOwnFolderLibrary), &info) || !info.dli_fname) return 0;
  std::string path(info.dli_fname);
  if (path.empty() || path[0] != '/') {
    // The main program reports the name it was started by; take its real path.
    char exe[4096];
    // readlink writes no terminator, so the path is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return 0;
    path.assign(exe, static_cast<size_t>(n));
  }
  size_t slash = path.rfind('/');
  path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + fileName;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return 0;
  *slot = module;
  return 1;
}

void Plat_FreeOwnFolderLibrary(void* module) {
  if (module) dlclose(module);
}
