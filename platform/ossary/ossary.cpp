// Ossary over log4cxx: one process-wide open flag under a lock, loggers named
// by tag, the properties file read by log4cxx's property configurator.
#include "ossary.h"

#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/propertyconfigurator.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

namespace {

std::mutex g_lock;
bool g_open = false;

log4cxx::LevelPtr LevelOf(int level) {
  switch (level) {
    case OSSARY_TRACE: return log4cxx::Level::getTrace();
    case OSSARY_DEBUG: return log4cxx::Level::getDebug();
    case OSSARY_INFO: return log4cxx::Level::getInfo();
    case OSSARY_WARN: return log4cxx::Level::getWarn();
    case OSSARY_ERROR: return log4cxx::Level::getError();
    case OSSARY_FATAL: return log4cxx::Level::getFatal();
    default: return log4cxx::LevelPtr();
  }
}

// mkdir -p with mode 0700 for every folder it makes.
bool MakePrivateFolder(const std::string& path) {
  if (path.empty()) return false;
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = slash == std::string::npos ? path : path.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

const char* Ossary_DefaultLogDir() {
  static const std::string folder = [] {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/NubraStudio";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/state/NubraStudio";
    return std::string();
  }();
  return folder.c_str();
}

int Ossary_Init(const char* propertiesPath) {
  if (!propertiesPath) return OSSARY_ERR_ARGUMENT;
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_open) {
    log4cxx::LogManager::resetConfiguration();
    g_open = false;
  }
  if (!std::ifstream(propertiesPath).good()) return OSSARY_ERR_CONFIG;
  if (!std::getenv("OSSARY_LOG_DIR")) {
    const std::string folder = Ossary_DefaultLogDir();
    if (MakePrivateFolder(folder)) setenv("OSSARY_LOG_DIR", folder.c_str(), 0);
  }
  log4cxx::PropertyConfigurator::configure(log4cxx::File(std::string(propertiesPath)));
  g_open = true;
  return OSSARY_OK;
}

int Ossary_Write(int level, const char* tag, const char* text) {
  const log4cxx::LevelPtr l = LevelOf(level);
  if (!l || !tag || !text) return OSSARY_ERR_ARGUMENT;
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_open) return OSSARY_ERR_CLOSED;
  log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger(std::string(tag));
  if (logger->isEnabledFor(l)) logger->forcedLog(l, std::string(text));
  return OSSARY_OK;
}

void Ossary_Shutdown() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_open) return;
  // Closes and flushes every appender; a later Ossary_Init configures afresh.
  log4cxx::LogManager::resetConfiguration();
  g_open = false;
}
