// The temporary-file stage: decodes the sources the preview and export stages
// cannot read directly into raw files they can. Music slices become mono
// 16-bit PCM at the output sample rate (on a conversion thread, after each
// output-format change); picture slices become one raw 4:2:0 picture at the
// JPEG's own size, planes in the pools' Y, V, U order, taken from the JPEG's
// full range into the engine's video range (at insertion). Files
// are made exclusively under unique names, in the folder SetTempPath set or
// else in a private folder of this user (KstDefaultTempFolder); they belong
// to the slice entries that name them.
#ifndef KESTRIN_FILE_CACHE_H
#define KESTRIN_FILE_CACHE_H

#include <cstdint>
#include <string>
#include <vector>

#include "gorvel.h"
#include "mproc.h"
#include "plat.h"
#include "stage.h"

struct KstFileCacheWiring;
struct KstSliceEntry;

// The folder temporary files go to when none was set, ending with '/': the
// engine's private folder (mode 0700) in the user's cache folder
// ($XDG_CACHE_HOME or ~/.cache), else a new private folder under $TMPDIR or
// /tmp, whose path goes to *made. "" when none can be had.
std::string KstDefaultTempFolder(std::string* made);

class CSliceFileCache : public CFormattedStage<KstFileCacheWiring> {
 public:
  CSliceFileCache();
  ~CSliceFileCache() override;
  CSliceFileCache(const CSliceFileCache&) = delete;
  CSliceFileCache& operator=(const CSliceFileCache&) = delete;

  // Keeps the music track and makes the processing handles and Gorvel
  // sessions. 0; KST_ERR_PARAMETER for no track; KST_ERR_RESOURCE.
  uint32_t Init(const KstFileCacheWiring& wiring) override;
  uint32_t Release() override;
  // The play state does not concern the stage: it converts on format changes.
  uint32_t SetState(uint32_t state) override {
    state_ = state;
    return 0;
  }
  uint32_t State() const override { return state_; }
  // Keeps the format and, when the music track holds slices, starts a
  // conversion of those not yet mono at the output rate (a running one is
  // waited for first). 0; KST_ERR_DECODER when the thread cannot start.
  uint32_t SetOutputFormat(const KstOutputFormat& format) override;
  const KstOutputFormat& OutputFormat() const { return format_; }
  // Waits for a running music conversion.
  void WaitConversion();
  // Waits for a running music conversion, then takes off the track every
  // music slice it left without a file because the file could not be made or
  // written (a folder become unwritable, a full disk): such a slice would play
  // as silence in the preview and the movie. KST_ERR_RESOURCE when one was
  // taken off, else 0.
  uint32_t DropUnwrittenMusic();
  // Decodes the JPEG at path into a new temporary file and writes the file's
  // path into tempPath (kKstTempPathSize bytes; empty on failure). 0;
  // KST_ERR_DECODER when the picture cannot be decoded, KST_ERR_RESOURCE when
  // the temporary file cannot be made or written.
  uint32_t ConvertPicture(const char* path, char* tempPath);
  // Decodes the JPEG at path scaled to the output picture size into buffer
  // (Y, V, U). KST_ERR_PARAMETER when size is below the output picture or
  // kind is not a picture; KST_ERR_DECODER when the JPEG cannot be decoded; 0
  // otherwise, with *length the picture's bytes (0 when scaling failed).
  uint32_t GetScaledPicture(const char* path, uint32_t kind, uint8_t* buffer, uint32_t size,
                            uint32_t* length);
  // Checks that folder takes files (a uniquely named probe file is made,
  // written, read back and deleted) and keeps it for later files.
  // KST_ERR_PARAMETER for null or a folder too long for a file path;
  // KST_ERR_SUPPORT (no folder kept) when it takes no file.
  uint32_t SetTempPath(const char* folder);
  // The folder files are made in ("" until one is known), ending with '/'.
  std::string TempFolder();
  // True when a file can be made in the temporary folder (the default one is
  // chosen first when none was set).
  bool CanStoreFiles();

 private:
  uint32_t state_ = 0;
  static unsigned ConversionMain(void* self);
  static int FrameCallback(GRV_FRAME_INFOR* info, void** data, int* length, void* user);
  void ConvertMusic();
  void JoinConversion();
  // Makes a new file exclusively under a unique name and opens it for
  // writing; its path goes to path_. 0 or KST_ERR_RESOURCE.
  uint32_t NewTempFile();
  // Takes the default folder when none is set.
  void EnsureFolder();
  int OpenUnique(const char* prefix, std::string* path);
  bool DecodeToFile(GRV_HANDLE session, const char* path);
  void CloseTempFile();
  void OnFrame(const GRV_FRAME_INFOR& info, uint8_t* data, int length);

  PlatLock lock_;
  // Keeps the conversion thread and a synchronous picture decode apart: both
  // use the temp-file state below.
  PlatLock fileLock_;
  CSliceTrack* music_ = nullptr;
  MPROC_CONTEXT* sound_ = nullptr;
  MPROC_CONTEXT* picture_ = nullptr;
  PlatThread thread_ = nullptr;
  KstOutputFormat format_{};
  std::string folder_;
  std::string path_;
  int fd_ = -1;
  bool writeFailed_ = false;
  bool fileFailed_ = false;  // the last decode could not make or write its file
  std::string madeFolder_;   // a folder made for this engine alone
  // The music slices the last conversion could not write a file for; only
  // compared with the track's entries, never followed.
  std::vector<const KstSliceEntry*> unwritten_;
  uint64_t written_ = 0;  // bytes written to the current file
  uint32_t counter_ = 0;
  GRV_HANDLE mp3Session_ = nullptr;
  GRV_HANDLE pictureSession_ = nullptr;
  std::vector<uint8_t> block_;
  // Sound not yet converted: the converter takes blocks of one size (a new
  // size starts it afresh, losing what it gathered), and trimmed MP3 frames
  // at the edges of the sound are shorter than the others.
  std::vector<uint8_t> soundCarry_;
  uint8_t* destination_ = nullptr;
  uint32_t* destinationLength_ = nullptr;
};

#endif  // KESTRIN_FILE_CACHE_H
