// Ossary: the program's logging library, a thin layer over log4cxx.
//
// Ossary_Init reads a log4cxx properties file (the program folder's
// "log4cxx.properties"); lines are then written with Ossary_Write until
// Ossary_Shutdown. Every function may be called from any thread; texts are
// UTF-8 and copied before the call returns.
#ifndef OSSARY_H
#define OSSARY_H

// Levels of Ossary_Write.
enum OssaryLevel {
  OSSARY_TRACE = 1,
  OSSARY_DEBUG = 2,
  OSSARY_INFO = 3,
  OSSARY_WARN = 4,
  OSSARY_ERROR = 5,
  OSSARY_FATAL = 6,
};

// Results.
constexpr int OSSARY_OK = 0;
constexpr int OSSARY_ERR_ARGUMENT = -1;  // null path, tag or text, or a level outside 1..6
constexpr int OSSARY_ERR_CONFIG = -2;    // the properties file cannot be read
constexpr int OSSARY_ERR_CLOSED = -3;    // not initialised, or shut down
constexpr int OSSARY_ERR_FOLDER = -4;    // no log folder this process can write into
constexpr int OSSARY_ERR_WRITE = -5;     // the line could not be written (a full disk); it is lost
constexpr int OSSARY_ERR_FILE = -6;      // a log file's name holds a link or anything but a plain file

// Configures logging from the properties file. Before reading it, sets the
// environment setting OSSARY_LOG_DIR (which the file may name as
// ${OSSARY_LOG_DIR}) to the user's own log folder, made with mode 0700 when
// missing, unless the setting is already given (an empty setting counts as
// not given). A second call reconfigures. Returns OSSARY_OK,
// OSSARY_ERR_ARGUMENT, OSSARY_ERR_CONFIG or OSSARY_ERR_FOLDER when there is
// no log folder or it cannot be written (a read-only disk), or
// OSSARY_ERR_FILE when a log file's name holds a link (never written
// through) or anything but a plain file; logging then stays closed, so there
// is no log rather than one somewhere else.
int Ossary_Init(const char* propertiesPath);

// Writes text at the level to the logger named tag. OSSARY_OK when the line
// was handed to log4cxx (a level the configuration filters out included);
// OSSARY_ERR_CLOSED before Ossary_Init or after Ossary_Shutdown;
// OSSARY_ERR_ARGUMENT for a null tag or text or an unknown level;
// OSSARY_ERR_WRITE when the appender failed (a full disk): the line is lost,
// logging stays open and nothing is thrown.
int Ossary_Write(int level, const char* tag, const char* text);

// Flushes and closes every appender; later writes answer OSSARY_ERR_CLOSED
// until the next Ossary_Init. Harmless when logging is closed.
void Ossary_Shutdown();

// The user's own log folder (see Ossary_Init): $XDG_STATE_HOME/NubraStudio,
// else $HOME/.local/state/NubraStudio; empty when neither is set.
const char* Ossary_DefaultLogDir();

#endif  // OSSARY_H
