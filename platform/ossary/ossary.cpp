// Ossary over log4cxx: one process-wide open flag under a lock, loggers named
// by tag, the properties file read by log4cxx's property configurator.
#include "ossary.h"

#include <log4cxx/fileappender.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/propertyconfigurator.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex g_lock;
bool g_open = false;

// Every appender a configuration made stays alive to the end of the process
// (closed at shutdown, never destroyed): Debian's log4cxx 1.0 destroys its
// rolling appender's policy through the wrong type, which the address
// checker of the test build stops on. A handful of small objects per run.
std::vector<log4cxx::AppenderPtr>* g_kept = new std::vector<log4cxx::AppenderPtr>;

void Keep(const log4cxx::AppenderList& appenders) {
  for (const log4cxx::AppenderPtr& a : appenders) {
    if (std::find(g_kept->begin(), g_kept->end(), a) == g_kept->end()) g_kept->push_back(a);
  }
}

void KeepAppenders() {
  Keep(log4cxx::Logger::getRootLogger()->getAllAppenders());
  for (const log4cxx::LoggerPtr& logger : log4cxx::LogManager::getCurrentLoggers()) Keep(logger->getAllAppenders());
}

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

// A folder this process can write into (a read-only mount answers no).
bool WritableFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(path.c_str(), W_OK) == 0;
}

// True when an appender's file is a link or anything but a plain file: the
// log is never written through a link planted at its name.
bool WritesThroughALink() {
  log4cxx::LoggerList loggers = log4cxx::LogManager::getCurrentLoggers();
  loggers.push_back(log4cxx::Logger::getRootLogger());
  for (const log4cxx::LoggerPtr& logger : loggers) {
    for (const log4cxx::AppenderPtr& a : logger->getAllAppenders()) {
      const auto file = log4cxx::cast<log4cxx::FileAppender>(a);
      if (!file) continue;
      struct stat st;
      const std::string path = file->getFile();
      if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return true;
    }
  }
  return false;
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
  try {
    if (g_open) {
      log4cxx::LogManager::resetConfiguration();
      g_open = false;
    }
  } catch (...) {
    g_open = false;  // an appender failed to flush its last lines: they are lost
  }
  if (!std::ifstream(propertiesPath).good()) return OSSARY_ERR_CONFIG;
  // The log folder: the one given, else the user's own state folder. Without
  // a folder to write into there is no log at all; an empty setting would
  // make the properties name a file in the root folder.
  const char* given = std::getenv("OSSARY_LOG_DIR");
  std::string folder = given ? given : "";
  if (folder.empty()) {
    folder = Ossary_DefaultLogDir();
    if (!MakePrivateFolder(folder)) return OSSARY_ERR_FOLDER;
    setenv("OSSARY_LOG_DIR", folder.c_str(), 1);
  }
  if (!WritableFolder(folder) && !(MakePrivateFolder(folder) && WritableFolder(folder))) return OSSARY_ERR_FOLDER;
  try {
    log4cxx::PropertyConfigurator::configure(log4cxx::File(std::string(propertiesPath)));
    KeepAppenders();
    if (WritesThroughALink()) {
      log4cxx::LogManager::resetConfiguration();
      return OSSARY_ERR_FILE;
    }
  } catch (...) {
    try {
      log4cxx::LogManager::resetConfiguration();
    } catch (...) {
    }
    return OSSARY_ERR_CONFIG;
  }
  g_open = true;
  return OSSARY_OK;
}

int Ossary_Write(int level, const char* tag, const char* text) {
  const log4cxx::LevelPtr l = LevelOf(level);
  if (!l || !tag || !text) return OSSARY_ERR_ARGUMENT;
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_open) return OSSARY_ERR_CLOSED;
  // Logging never ends the program: an appender that cannot write (a full
  // disk, a vanished folder) throws out of log4cxx, and the line is dropped.
  try {
    log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger(std::string(tag));
    if (logger->isEnabledFor(l)) logger->forcedLog(l, std::string(text));
  } catch (...) {
    return OSSARY_ERR_WRITE;
  }
  return OSSARY_OK;
}

void Ossary_Shutdown() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_open) return;
  g_open = false;
  // Closes and flushes every appender; a later Ossary_Init configures afresh.
  try {
    log4cxx::LogManager::resetConfiguration();
  } catch (...) {
  }
}
