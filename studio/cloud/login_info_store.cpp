/*
 * Saves, loads and deletes named login values through Write, Read and Remove, which turn to the
 * keyring first and to a sealed value file when the keyring is absent or a call to it fails. The
 * shared state is keyring_: a failed call sets it to 0, and later calls then go straight to the
 * file until the probe is reset. On the file path a value goes through UserKey, Encrypt and
 * WriteValues on its way in, and through ReadValues, UserKey and Decrypt on its way out. Switching
 * stores moves no values across.
 */
#include "login_info_store.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "cloud_helpers.h"
#include "log_printf.h"

namespace {

const char kKeyFile[] = "saved_login.key";
const char kValueFile[] = "saved_login";
constexpr size_t kKeySize = 32;
// 12 bytes is OpenSSL's default GCM nonce length, so neither cipher function sets a length;
// another size would need that call, and would make values already saved unreadable.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// The one attribute, "item", carries the value's name, and the null entry ends the list. Lookups
// match the schema name too, so renaming it would hide logins saved earlier.
const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "org.tarnix.studio.SavedLogin",
      SECRET_SCHEMA_NONE,
      {{"item", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// The bytes are overwritten before clear(), which only resets the length; OPENSSL_cleanse is used
// because a compiler may drop a plain memset.
void Wipe(std::string* s) {
  if (!s->empty()) OPENSSL_cleanse(&(*s)[0], s->size());
  s->clear();
}

// Reads a whole owner-only regular file, refusing links and files others
// may read or write.
bool ReadPrivateFile(const std::string& path, std::string* out) {
  out->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // The checks use the open descriptor, so they apply to the very file that is read. Mode 0600
  // passes; 0640 leaves 040 under the mask and is refused.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
  char buf[4096];
  while (ok) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) ok = false;
    if (n <= 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  OPENSSL_cleanse(buf, sizeof buf);
  close(fd);
  return ok;
}

// Writes the file whole through a new owner-only file renamed over it.
bool WritePrivateFile(const std::string& path, const std::string& data) {
  const std::string temp = path + ".new";
  // A temporary file left by an interrupted run would make the O_EXCL open fail.
  unlink(temp.c_str());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  // The call stands left of && so that fsync and close run even after a failed write. Syncing
  // before the rename keeps a crash from leaving the final name on incomplete data; on failure the
  // old file stays as it was.
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

bool EnsureFolder(const QString& folder) {
  const QByteArray f = QFile::encodeName(folder);
  if (!QDir().mkpath(folder)) return false;
  // mkpath also succeeds for a folder that already exists, so its mode is tightened here. The
  // lstat below does not follow links, so a link in the folder's place is refused.
  chmod(f.constData(), 0700);
  struct stat st;
  return lstat(f.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

// The user's own random key, made on first use.
bool UserKey(std::string* key) {
  const QString folder = CLoginInfoStore::StoreFolder();
  if (!EnsureFolder(folder)) return false;
  const std::string path = QFile::encodeName(folder + "/" + kKeyFile).toStdString();
  // A missing, refused or wrongly sized key file leads to a new key, under which values sealed
  // with the old one no longer decrypt.
  if (ReadPrivateFile(path, key) && key->size() == kKeySize) return true;
  key->assign(kKeySize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&(*key)[0]), kKeySize) != 1) return false;
  return WritePrivateFile(path, *key);
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// nonce | ciphertext | tag, as Base64.
bool Encrypt(const std::string& key, const std::string& plain, std::string* out) {
  unsigned char nonce[kNonceSize];
  // Each call needs a fresh nonce, because GCM breaks down when one repeats under the same key,
  // and all values share one key.
  if (RAND_bytes(nonce, sizeof nonce) != 1) return false;
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  std::string cipher(plain.size() + 16, '\0');
  int n = 0, m = 0;
  unsigned char tag[kTagSize];
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key.data()), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&cipher[0]), &n,
                        reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(&cipher[n]), &m) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1)
    return false;
  // GCM output is as long as its input, so the spare 16 bytes are cut off. An 8-byte password
  // gives 12 + 8 + 16 = 36 bytes before Base64.
  cipher.resize(static_cast<size_t>(n + m));
  *out = Base64EncodeString(std::string(reinterpret_cast<char*>(nonce), kNonceSize) + cipher +
                            std::string(reinterpret_cast<char*>(tag), kTagSize));
  return true;
}

bool Decrypt(const std::string& key, const std::string& text, std::string* plain) {
  std::string raw;
  // The minimum of 28 bytes keeps the size subtractions below from wrapping; exactly 28 is a
  // sealed empty value.
  if (!Base64DecodeString(text, &raw) || raw.size() < kNonceSize + kTagSize) return false;
  const std::string nonce = raw.substr(0, kNonceSize);
  const std::string tag = raw.substr(raw.size() - kTagSize);
  const std::string cipher = raw.substr(kNonceSize, raw.size() - kNonceSize - kTagSize);
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  plain->assign(cipher.size() + 16, '\0');
  int n = 0, m = 0;
  // The tag must be set before the final step, which verifies it. Until then the output is
  // unauthenticated, hence the wipe on failure.
  const bool ok =
      ctx &&
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&(*plain)[0]), &n,
                        reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, const_cast<char*>(tag.data())) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(&(*plain)[n]), &m) == 1;
  if (!ok) {
    Wipe(plain);
    return false;
  }
  plain->resize(static_cast<size_t>(n + m));
  return true;
}

// The value file: one "name=Base64" line per value.
std::map<std::string, std::string> ReadValues() {
  std::map<std::string, std::string> values;
  std::string text;
  if (!ReadPrivateFile(QFile::encodeName(CLoginInfoStore::StoreFolder() + "/" + kValueFile).toStdString(), &text))
    return values;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    // Splitting at the first '=' leaves Base64 padding in the value. Lines without '=' are
    // skipped, and the last of duplicate names wins.
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    pos = end + 1;
  }
  return values;
}

bool WriteValues(const std::map<std::string, std::string>& values) {
  if (!EnsureFolder(CLoginInfoStore::StoreFolder())) return false;
  std::string text;
  for (const auto& v : values) text += v.first + "=" + v.second + "\n";
  return WritePrivateFile(QFile::encodeName(CLoginInfoStore::StoreFolder() + "/" + kValueFile).toStdString(),
                          text);
}

}  // namespace

CLoginInfoStore* CLoginInfoStore::GetInstance() {
  static CLoginInfoStore store;
  return &store;
}

QString CLoginInfoStore::StoreFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Tarnix";
}

bool CLoginInfoStore::UsesKeyring() {
  if (keyring_ < 0) {
    // Only a running session bus is asked: without one the secret service
    // cannot answer, and starting one is not this program's business.
    const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS");
    // Set before the probe, so that every failure counts as no keyring and is not probed again on
    // the next call.
    keyring_ = 0;
    if (bus != nullptr && *bus != '\0') {
      GError* error = nullptr;
      SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
      if (service != nullptr) {
        keyring_ = 1;
        g_object_unref(service);
      }
      if (error != nullptr) g_error_free(error);
    }
  }
  return keyring_ == 1;
}

bool CLoginInfoStore::Write(const char* name, const std::string& value) {
  if (UsesKeyring()) {
    GError* error = nullptr;
    const gboolean ok = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, "Tarnix automatic login",
                                                   value.c_str(), nullptr, &error, "item", name, nullptr);
    if (error != nullptr) g_error_free(error);
    if (ok) return true;
    // A bus without a secret service (or a refusing one): the file store
    // serves from now on.
    NS_LOG_ERROR("the keyring refused a saved login value; the owner-only file keeps it");
    keyring_ = 0;
  }
  std::string key;
  if (!UserKey(&key)) return false;
  std::string sealed;
  const bool ok = Encrypt(key, value, &sealed);
  Wipe(&key);
  if (!ok) return false;
  // The whole file is rewritten, so the other entries are read first and go back still sealed.
  std::map<std::string, std::string> values = ReadValues();
  values[name] = sealed;
  return WriteValues(values);
}

bool CLoginInfoStore::Read(const char* name, std::string* value) {
  value->clear();
  if (UsesKeyring()) {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(Schema(), nullptr, &error, "item", name, nullptr);
    if (secret != nullptr) {
      value->assign(secret);
      secret_password_free(secret);
      return true;
    }
    if (error == nullptr) return false;  // the keyring answered: nothing saved
    g_error_free(error);
    keyring_ = 0;  // no keyring after all: the file store
  }
  // The entry is looked up before UserKey is called, so reading an unsaved value does not create a
  // key file.
  const std::map<std::string, std::string> values = ReadValues();
  const auto it = values.find(name);
  if (it == values.end()) return false;
  std::string key;
  if (!UserKey(&key)) return false;
  const bool ok = Decrypt(key, it->second, value);
  Wipe(&key);
  return ok;
}

void CLoginInfoStore::Remove(const char* name) {
  if (UsesKeyring()) {
    GError* error = nullptr;
    secret_password_clear_sync(Schema(), nullptr, &error, "item", name, nullptr);
    if (error == nullptr) return;
    g_error_free(error);
    keyring_ = 0;
  }
  std::map<std::string, std::string> values = ReadValues();
  // Nothing is written when the name was absent; the key file stays in either case.
  if (values.erase(name) != 0) WriteValues(values);
}

bool CLoginInfoStore::LoadLoginInfo(QString& user, QString& password) {
  std::string u, p;
  // The results can be ignored because a failed Read leaves its string empty, so the caller gets
  // empty text rather than old contents.
  Read("UserName", &u);
  Read("PassWord", &p);
  user = QString::fromLocal8Bit(u.c_str());
  password = QString::fromLocal8Bit(p.c_str());
  Wipe(&p);
  return !password.isEmpty();
}

void CLoginInfoStore::SaveLoginInfo(const QString& user, const QString& password) {
  const QByteArray u = user.toLocal8Bit();
  QByteArray p = password.toLocal8Bit();
  std::string pw(p.constData(), p.size());
  p.fill('\0');
  // The name goes first, and if it fails the password is not attempted. If only the password
  // fails, the new name stays stored.
  if (!Write("UserName", std::string(u.constData(), u.size())) || !Write("PassWord", pw))
    NS_LOG_ERROR("the automatic login could not be saved");
  Wipe(&pw);
}

void CLoginInfoStore::RemoveLoginInfo() {
  Remove("UserName");
  Remove("PassWord");
}

bool CLoginInfoStore::IsSavedUser(const QString& user) {
  QString savedUser, savedPassword;
  // Without a loaded password this returns before comparing names, so a name stored alone is not
  // removed.
  if (!LoadLoginInfo(savedUser, savedPassword)) return false;
  if (savedUser == user) return true;
  RemoveLoginInfo();
  return false;
}

void CLoginInfoStore::SetCurrentUser(const QString& user) {
  // Called for its side effect of removing another user's login; the answer is not needed.
  IsSavedUser(user);
  if (addHistory_) addHistory_(user);
}

bool CLoginInfoStore::ReadClientVersion(QString& version) {
  // The settings object is local to the call, so threads share none of this class's state here. A
  // missing entry empties version and returns false.
  version = QSettings("Korrun", "Tarnix_client").value("ClientVision").toString();
  return !version.isEmpty();
}
