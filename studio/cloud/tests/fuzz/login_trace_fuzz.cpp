// The login history, LoginTrace.xml in the user's settings folder, read
// through LoginTraceList as the program reads it at start.
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

#include "LoginTraceList.h"
#include "account_files_env.h"

namespace {

QString g_folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static QTemporaryDir root;  // removed with the process
  g_folder = account_fuzz::RedirectUserFolders(root.path());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!account_fuzz::WriteOwnerOnly(g_folder + "/LoginTrace.xml", reinterpret_cast<const char*>(data), size))
    return 0;
  LoginTraceList list;
  list.Load(g_folder);
  for (int i = 0; i < list.GetCount(); ++i) (void)list.GetUser(i);
  list.AddUser(QStringLiteral("someone"));
  if (list.GetUser(0) != QStringLiteral("someone")) __builtin_trap();
  return 0;
}
