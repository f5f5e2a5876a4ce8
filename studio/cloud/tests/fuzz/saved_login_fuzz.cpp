// The saved login's owner-only file ("name=Base64" lines of AES-256-GCM
// sealed values under the user's key), read back through CLoginInfoStore as
// the sign-in dialog reads it: the lines, the Base64 and the decryption. No
// session bus is set, so the file store serves (never a keyring).
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

#include "account_files_env.h"
#include "login_info_store.h"

namespace {

QString g_config;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static QTemporaryDir root;  // removed with the process
  g_config = account_fuzz::RedirectUserFolders(root.path());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!account_fuzz::WriteOwnerOnly(g_config + "/saved_login", reinterpret_cast<const char*>(data), size))
    return 0;
  CLoginInfoStore* store = CLoginInfoStore::GetInstance();
  store->ResetKeyringProbe();
  if (store->UsesKeyring()) __builtin_trap();  // the file must be what is read
  QString user, password;
  (void)store->LoadLoginInfo(user, password);
  return 0;
}
