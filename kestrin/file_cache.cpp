#include "stages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "formats/chroma_planes.h"
#include "kestrin.h"
#include "photo_range.h"

namespace {

// Longest file name NewTempFile makes, with room to spare.
constexpr size_t kLongestName = 64;

// Name of the engine's own folder under the user's cache folder.
constexpr char kCacheName[] = "kestrin";

// True when folder is a real folder (not a link) of this user that nobody
// else can enter; a folder of this user with wider rights is narrowed.
bool PrivateFolder(const std::string& folder) {
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return (st.st_mode & 077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

// An absolute folder named by an environment setting, or "".
std::string FolderSetting(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? std::string(value) : std::string();
}

}  // namespace

// The user's cache folder ($XDG_CACHE_HOME, else ~/.cache) with a private
// folder of the engine's in it; failing that, a new private folder under
// $TMPDIR or /tmp. Never a folder shared with other users, never the
// library's own (an installed program cannot write there).
std::string KstDefaultTempFolder(std::string* made) {
  std::string cache = FolderSetting("XDG_CACHE_HOME");
  if (cache.empty()) {
    const std::string home = FolderSetting("HOME");
    if (!home.empty()) cache = home + "/.cache";
  }
  if (!cache.empty()) {
    ::mkdir(cache.c_str(), 0700);
    const std::string folder = cache + "/" + kCacheName;
    ::mkdir(folder.c_str(), 0700);
    if (PrivateFolder(folder) && folder.size() + 1 + kLongestName < kKstTempPathSize) return folder + "/";
  }
  std::string temp = FolderSetting("TMPDIR");
  if (temp.empty()) temp = "/tmp";
  std::string pattern = temp + "/" + kCacheName + "-XXXXXX";
  if (pattern.size() + 1 + kLongestName >= kKstTempPathSize || !::mkdtemp(&pattern[0])) return {};
  if (made) *made = pattern;
  return pattern + "/";
}

namespace {

bool WriteAll(int fd, const uint8_t* data, size_t n, uint64_t* written) {
  *written += n;
  while (n > 0) {
    const ssize_t put = ::write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

CSliceFileCache::CSliceFileCache() {
  Plat_InitLock(&lock_);
  Plat_InitLock(&fileLock_);
}

CSliceFileCache::~CSliceFileCache() {
  Release();
  // A folder made for this engine alone goes when it is empty.
  if (!madeFolder_.empty()) ::rmdir(madeFolder_.c_str());
  Plat_DeleteLock(&fileLock_);
  Plat_DeleteLock(&lock_);
}

uint32_t CSliceFileCache::Init(const KstFileCacheWiring& wiring) {
  if (!wiring.music) return KST_ERR_PARAMETER;
  Release();
  music_ = wiring.music;
  if (MPROC_Create(&sound_) != MPROC_OK || MPROC_Create(&picture_) != MPROC_OK) {
    Release();
    return KST_ERR_RESOURCE;
  }
  mp3Session_ = GRV_CreateHandle(GRV_SESSION_MP3_FILE);
  pictureSession_ = GRV_CreateHandle(GRV_SESSION_PICTURE);
  if (!mp3Session_ || !pictureSession_) {
    Release();
    return KST_ERR_RESOURCE;
  }
  return 0;
}

uint32_t CSliceFileCache::Release() {
  JoinConversion();
  MPROC_Destroy(sound_);
  MPROC_Destroy(picture_);
  sound_ = picture_ = nullptr;
  CloseTempFile();
  if (mp3Session_) GRV_DestroyHandle(mp3Session_);
  if (pictureSession_) GRV_DestroyHandle(pictureSession_);
  mp3Session_ = pictureSession_ = nullptr;
  return 0;
}

void CSliceFileCache::JoinConversion() {
  if (!thread_) return;
  Plat_WaitThread(thread_);
  Plat_CloseThreadHandle(thread_);
  thread_ = nullptr;
}

void CSliceFileCache::WaitConversion() {
  Plat_Lock(&lock_);
  JoinConversion();
  Plat_Unlock(&lock_);
}

uint32_t CSliceFileCache::SetOutputFormat(const KstOutputFormat& format) {
  Plat_Lock(&lock_);
  destination_ = nullptr;
  destinationLength_ = nullptr;
  JoinConversion();
  format_ = format;
  uint32_t result = 0;
  if (music_ && music_->GetCount() > 0 && format_.sampleRate != 0) {
    const int priority = PLAT_PRIORITY_HIGHEST;
    thread_ = Plat_CreateThread(&priority, &CSliceFileCache::ConversionMain, this);
    if (!thread_) result = KST_ERR_DECODER;
  }
  Plat_Unlock(&lock_);
  return result;
}

unsigned CSliceFileCache::ConversionMain(void* self) {
  static_cast<CSliceFileCache*>(self)->ConvertMusic();
  return 0;
}

// Walks the music track from its last slice to its first; a slice already
// mono at the output rate with a file of its own is left alone. A file that
// cannot be decoded leaves its entry as it was, to be tried on the next run.
void CSliceFileCache::ConvertMusic() {
  const uint16_t rate = format_.sampleRate;
  unwritten_.clear();
  for (uint32_t n = music_->GetCount(); n >= 1; --n) {
    KstSliceRef entry;
    if (!music_->GetAt(&entry, n)) break;
    if (entry->tempPath && entry->tempPath[0] && entry->audioRate == rate && entry->channels == 1 &&
        entry->magic == kKstSliceMagic) {
      continue;
    }
    Plat_Lock(&fileLock_);
    // A fresh converter per file, so no history of the previous one leaks in.
    MPROC_Destroy(sound_);
    sound_ = nullptr;
    const bool ok = MPROC_Create(&sound_) == MPROC_OK && DecodeToFile(mp3Session_, entry->path);
    const bool unwritten = !ok && fileFailed_;
    const std::string made = path_;
    Plat_Unlock(&fileLock_);
    if (unwritten) unwritten_.push_back(entry.get());
    if (!ok) continue;
    if (entry->magic != kKstSliceMagic || entry->detached || !entry->tempPath) {
      ::unlink(made.c_str());
      continue;
    }
    // The file an earlier format gave is nobody's once replaced.
    if (entry->tempPath[0] && made != entry->tempPath) ::unlink(entry->tempPath);
    entry->audioRate = rate;
    entry->channels = 1;
    std::memset(entry->tempPath, 0, kKstTempPathSize);
    std::memcpy(entry->tempPath, made.c_str(), made.size());
  }
}

uint32_t CSliceFileCache::DropUnwrittenMusic() {
  Plat_Lock(&lock_);
  JoinConversion();
  uint32_t result = 0;
  for (uint32_t n = music_ ? music_->GetCount() : 0; n >= 1; --n) {
    KstSliceEntry* entry = nullptr;
    if (!music_->GetAt(&entry, n) || !entry->tempPath || entry->tempPath[0]) continue;
    if (std::find(unwritten_.begin(), unwritten_.end(), entry) == unwritten_.end()) continue;
    if (music_->Delete(n)) result = KST_ERR_RESOURCE;
  }
  unwritten_.clear();
  Plat_Unlock(&lock_);
  return result;
}

uint32_t CSliceFileCache::ConvertPicture(const char* path, char* tempPath) {
  tempPath[0] = 0;
  Plat_Lock(&lock_);
  Plat_Lock(&fileLock_);
  destination_ = nullptr;
  destinationLength_ = nullptr;
  // The converted picture keeps its own size.
  const bool ok = GRV_SetPictureCover(pictureSession_, 0, 0) == GRV_OK && DecodeToFile(pictureSession_, path);
  if (ok) std::memcpy(tempPath, path_.c_str(), path_.size() + 1);
  const bool stored = !fileFailed_;
  Plat_Unlock(&fileLock_);
  Plat_Unlock(&lock_);
  return ok ? 0 : stored ? KST_ERR_DECODER : KST_ERR_RESOURCE;
}

uint32_t CSliceFileCache::GetScaledPicture(const char* path, uint32_t kind, uint8_t* buffer, uint32_t size,
                                           uint32_t* length) {
  if (!path || !buffer || !length) return KST_ERR_PARAMETER;
  Plat_Lock(&lock_);
  const uint32_t needed = static_cast<uint32_t>(format_.width) * format_.height * 3 / 2;
  uint32_t result = KST_ERR_PARAMETER;
  if (kind == KST_SLICE_PICTURE && needed != 0 && size >= needed && pictureSession_) {
    Plat_Lock(&fileLock_);
    *length = 0;
    destination_ = buffer;
    destinationLength_ = length;
    GRV_INPUT_PARAM input{};
    input.path = path;
    input.end = 0xFFFFFFFF;
    input.callback = &CSliceFileCache::FrameCallback;
    input.user = this;
    // The picture is scaled to the output size: a large one is decoded at
    // 1/2, 1/4 or 1/8 while it still covers that size.
    result = GRV_SetPictureCover(pictureSession_, format_.width, format_.height) == GRV_OK &&
                     GRV_InputParam(pictureSession_, &input) == GRV_OK
                 ? 0
                 : KST_ERR_DECODER;
    GRV_Stop(pictureSession_);
    destination_ = nullptr;
    destinationLength_ = nullptr;
    Plat_Unlock(&fileLock_);
  }
  Plat_Unlock(&lock_);
  return result;
}

bool CSliceFileCache::DecodeToFile(GRV_HANDLE session, const char* path) {
  fileFailed_ = false;
  if (!session || !path || !music_) return false;
  if (NewTempFile() != 0) {
    fileFailed_ = true;
    return false;
  }
  writeFailed_ = false;
  written_ = 0;
  soundCarry_.clear();
  GRV_INPUT_PARAM input{};
  input.path = path;
  input.end = 0xFFFFFFFF;
  input.callback = &CSliceFileCache::FrameCallback;
  input.user = this;
  const bool decoded = GRV_InputParam(session, &input) == GRV_OK;
  GRV_Stop(session);
  // A file that gave nothing (not a stream Gorvel knows) is no conversion.
  const bool ok = decoded && !writeFailed_ && written_ > 0;
  fileFailed_ = writeFailed_;
  CloseTempFile();
  if (!ok) ::unlink(path_.c_str());
  return ok;
}

void CSliceFileCache::CloseTempFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int CSliceFileCache::FrameCallback(GRV_FRAME_INFOR* info, void** data, int* length, void* user) {
  if (info && data && *data && length && *length > 0) {
    static_cast<CSliceFileCache*>(user)->OnFrame(*info, static_cast<uint8_t*>(*data), *length);
  }
  return 0;
}

void CSliceFileCache::OnFrame(const GRV_FRAME_INFOR& info, uint8_t* data, int length) {
  if (fd_ < 0 && !destination_) return;
  const size_t n = static_cast<size_t>(length);
  if (info.kind == GRV_FRAME_PCM16) {
    if (fd_ < 0) return;
    if (info.rate.sampleRate == format_.sampleRate && info.width == 1) {
      if (!WriteAll(fd_, data, n, &written_)) writeFailed_ = true;
    } else {
      // Blocks of 1152 samples; the rest waits for the next frame, and the
      // last frame's rest goes in padded with silence, whose share of the
      // converted block is not kept.
      const size_t frameBytes = size_t{2} * (info.width > 0 ? info.width : 1);
      const size_t chunk = 1152 * frameBytes;
      soundCarry_.insert(soundCarry_.end(), data, data + n);
      size_t padding = 0;  // sample frames of silence added
      if (info.last && soundCarry_.size() % chunk != 0) {
        const size_t padded = (soundCarry_.size() / chunk + 1) * chunk;
        padding = (padded - soundCarry_.size()) / frameBytes;
        soundCarry_.resize(padded, 0);
      }
      size_t at = 0;
      for (; at + chunk <= soundCarry_.size(); at += chunk) {
        block_.assign(soundCarry_.begin() + static_cast<long>(at), soundCarry_.begin() + static_cast<long>(at + chunk));
        MPROC_AUDIO audio{block_.data(), static_cast<int32_t>(chunk), static_cast<int32_t>(info.rate.sampleRate),
                          info.width, info.height, 0};
        if (MPROC_ConvertAudio(sound_, 1, format_.sampleRate, &audio) != MPROC_OK || audio.length <= 0) continue;
        size_t keep = static_cast<size_t>(audio.length);
        if (padding > 0 && at + chunk == soundCarry_.size() && info.rate.sampleRate > 0) {
          const size_t silent = 2 * (padding * format_.sampleRate / info.rate.sampleRate);
          keep = keep > silent ? keep - silent : 0;
        }
        if (keep > 0 && !WriteAll(fd_, block_.data(), keep, &written_)) writeFailed_ = true;
      }
      soundCarry_.erase(soundCarry_.begin(), soundCarry_.begin() + static_cast<long>(at));
    }
  } else if (info.kind == GRV_FRAME_YUV420) {
    const size_t luma = static_cast<size_t>(info.width) * info.height;
    if (n < luma + 2 * (static_cast<size_t>(info.width / 2) * (info.height / 2))) return;
    const size_t chroma = (n - luma) / 2;
    // Photos come in full range; the stages and the movie are video range.
    block_.assign(data, data + n);
    KstPhotoToVideoRange(block_.data(), info.width, info.height);
    if (!destination_) {
      // Kept in the order of the stages' pictures the compose stage lays it
      // over, Y, U, V: the decode library gives Y, V, U.
      formats::SwapChromaPlanes420(block_.data(), info.width, info.height);
      if (!WriteAll(fd_, block_.data(), luma + 2 * chroma, &written_)) writeFailed_ = true;
    } else {
      const size_t out = static_cast<size_t>(format_.width) * format_.height * 3 / 2;
      if (block_.size() < out) block_.resize(out);
      MPROC_PICTURE pic{};
      pic.data = block_.data();
      pic.size = static_cast<int32_t>(block_.size());
      pic.width = info.width;
      pic.height = info.height;
      pic.boxWidth = format_.width;
      pic.boxHeight = format_.height;
      if (MPROC_ScalePicture(picture_, &pic) != MPROC_OK) {
        *destinationLength_ = 0;
        return;
      }
      // Y, V, U, as the decode library gives it.
      std::memcpy(destination_, block_.data(), out);
      *destinationLength_ = static_cast<uint32_t>(out);
    }
  }
  if (info.last) CloseTempFile();
}

int CSliceFileCache::OpenUnique(const char* prefix, std::string* path) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) return -1;
  // The counter goes round 0..999; with the process id the name is unique
  // among engines, and an existing file (another program's, or a stale one)
  // is never opened: the next number is tried.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[kLongestName];
    std::snprintf(name, sizeof(name), "%s_%04d%02d%02d%02d%02d%02d_%ld_%02ukst.tmp", prefix,
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<long>(::getpid()), counter_);
    counter_ = (counter_ + 1) % 1000;
    *path = folder_ + name;
    const int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

uint32_t CSliceFileCache::NewTempFile() {
  EnsureFolder();
  if (folder_.empty()) return KST_ERR_RESOURCE;
  CloseTempFile();
  fd_ = OpenUnique("", &path_);
  return fd_ >= 0 ? 0 : KST_ERR_RESOURCE;
}

void CSliceFileCache::EnsureFolder() {
  if (!folder_.empty()) return;
  folder_ = madeFolder_.empty() ? KstDefaultTempFolder(&madeFolder_) : madeFolder_ + "/";
}

bool CSliceFileCache::CanStoreFiles() {
  Plat_Lock(&fileLock_);
  EnsureFolder();
  std::string probe;
  const int fd = folder_.empty() ? -1 : OpenUnique("_probe", &probe);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(probe.c_str());
  }
  Plat_Unlock(&fileLock_);
  return fd >= 0;
}

std::string CSliceFileCache::TempFolder() {
  Plat_Lock(&fileLock_);
  const std::string folder = folder_;
  Plat_Unlock(&fileLock_);
  return folder;
}

uint32_t CSliceFileCache::SetTempPath(const char* folder) {
  if (!folder) return KST_ERR_PARAMETER;
  std::string kept = folder;
  if (!kept.empty() && kept.back() != '/') kept += '/';
  if (kept.size() + kLongestName >= kKstTempPathSize) return KST_ERR_PARAMETER;
  Plat_Lock(&lock_);
  Plat_Lock(&fileLock_);
  folder_ = kept;
  std::string probe;
  const int fd = OpenUnique("_probe", &probe);
  uint32_t value = 13, back = 0;
  uint64_t probeBytes = 0;
  bool ok = fd >= 0 && WriteAll(fd, reinterpret_cast<const uint8_t*>(&value), sizeof(value), &probeBytes) &&
            ::lseek(fd, 0, SEEK_SET) == 0 && ::read(fd, &back, sizeof(back)) == sizeof(back) && back == value;
  if (fd >= 0) {
    ::close(fd);
    ::unlink(probe.c_str());
  }
  if (!ok) folder_.clear();
  Plat_Unlock(&fileLock_);
  Plat_Unlock(&lock_);
  return ok ? 0 : KST_ERR_SUPPORT;
}
