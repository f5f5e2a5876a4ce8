// The export stage: feeds an opening clip, the composed timeline and a
// closing clip, with the sound, into a transcoding session that writes an MP4
// file (H.264 + AAC); a cover picture takes the place of the movie's first
// picture. The movie is written under a temporary
// name beside the target and renamed onto the target only when the
// transcoding library reports a clean end, so a failed or stopped export never
// touches an existing file.
#ifndef KESTRIN_EXPORT_WORKER_H
#define KESTRIN_EXPORT_WORKER_H

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "frame_pool.h"
#include "gorvel.h"
#include "kst_signal.h"
#include "mproc.h"
#include "slice_track.h"
#include "stage.h"
#include "tansoq.h"

struct KstExportWiring {
  CFramePool *composedVideo, *mixedAudio;
  CSliceTrack* video;
};

// What goes before and after the timeline. The cover is a picture of the
// output size in the pools' plane order (Y, V, U); it belongs to the engine.
struct KstFrontTail {
  const uint8_t* cover = nullptr;
  uint32_t coverLength = 0;
  std::string opening, closing;  // empty: no clip
};

// The temporary name beside the target that a movie is written under until
// it is complete.
inline std::string KstPartialPath(const std::string& target) { return target + ".part"; }

// Makes the empty temporary file part for a new movie, exclusively and never
// through a link: a stale regular file of this user at that name is removed
// first, anything else there (a link, a folder, another user's file) is left
// alone and refused. KST_OK when part was made, else KstWriteFailure's code
// of the failure (KST_ERR_PARAMETER for a link, a folder or a missing folder).
uint32_t KstCreatePartial(const std::string& part);
// Flushes the complete movie at part to the disk, renames it onto target and
// flushes the folder's entries. False (part left for the caller) when the
// file is not there or the rename fails; *error (when given) then holds the
// failure's errno.
bool KstCommitPartial(const std::string& part, const std::string& target, int* error = nullptr);

// The result code of a failed write of the movie from its errno:
// KST_ERR_NOSPACE for a full disk or a file size limit, KST_ERR_ACCESS when
// the folder may not be written, otherwise the given code.
uint32_t KstWriteFailure(int error, uint32_t otherwise);
// The result code of an export session's failure (a TSQ_ code): the full
// disk and the folder that may not be written keep their causes.
uint32_t KstSessionFailure(uint32_t tsq);

// The movie's picture size for a timeline whose smallest clip is *width x
// *height: at most 1920 x 1080 (1080 x 1920 when it is higher than wide),
// each side limited on its own, then rounded down to a multiple of 8, the
// sizes the encoder takes (854 x 480 becomes 848 x 480). The composer fits
// every clip into it keeping its shape, between black bands where the shapes
// differ. A side below 8 is left as it is (and the export refused).
void KstFitMovieSize(uint16_t* width, uint16_t* height);

// Copies a w x h 4:2:0 picture with its two chroma planes swapped: Y, U, V
// (the pools' order) becomes Y, V, U (the decode library's and the export
// session's), and back; out must hold w x h x 3 / 2 bytes.
void KstCopySwappingChroma(const uint8_t* in, size_t w, size_t h, uint8_t* out);

// Opens a transcoding session that takes raw pictures (Y, V, U) and 16-bit
// mono PCM and writes an MP4 file (H.264 + 64 kbit/s AAC) to path, telling
// done when the file is finished. Null when any step is refused.
struct KstEncodeFormat {
  uint16_t width, height;
  float frameRate;
  uint32_t videoKbits, sampleRate;
};
TsqHandle KstOpenMp4Session(const KstEncodeFormat& format, const char* path, TsqMsgCallback done, void* user);

// Progress while running: the share done, at most 0.99; 1.0 once the movie
// is complete under its name; kKstExportFailed after a failure, with the
// failure's cause as the result.
constexpr float kKstExportFailed = -1.0f;

// The worker's 30 frames-per-second interval cycle: 33, 33, 34.
class CFrameIntervals {
 public:
  uint32_t Next() {
    const uint32_t v = count_ == 2 ? 34 : 33;
    count_ = (count_ + 1) % 3;
    return v;
  }
  uint32_t Peek() const { return count_ == 2 ? 34 : 33; }
  void Reset() { count_ = 0; }

 private:
  uint32_t count_ = 0;
};

// Mono 16-bit linear up-sampler from a lower rate to the output rate; keeps
// its place between blocks of one clip.
class CUpsampler {
 public:
  void Reset(uint32_t from, uint32_t to);
  // Appends the converted samples of in (count samples) to out.
  void Convert(const int16_t* in, size_t count, std::vector<int16_t>* out);
  uint32_t From() const { return from_; }

 private:
  uint32_t from_ = 0, to_ = 0;
  double pos_ = 0;  // place of the next output sample, in input samples after prev_
  int16_t prev_ = 0;
  bool primed_ = false;
};

class CExportWorker : public CFormattedStage<KstExportWiring> {
 public:
  CExportWorker() = default;
  ~CExportWorker() override { Release(); }
  CExportWorker(const CExportWorker&) = delete;
  CExportWorker& operator=(const CExportWorker&) = delete;

  uint32_t Init(const KstExportWiring& wiring) override;
  uint32_t SetFrontTail(const KstFrontTail& frontTail);
  uint32_t SetOutputFormat(const KstOutputFormat& format) override;
  // Starts the session and the thread; the movie goes to target once done.
  uint32_t Start(const char* target);
  // kKstPaused holds the export, kKstExporting resumes it; kKstStopped and
  // kKstIdle end the thread and the session (an unfinished movie is
  // removed). Other states do not concern the stage.
  uint32_t SetState(uint32_t state) override;
  uint32_t GetProgress(float* out) const;
  uint32_t Release() override;
  uint32_t State() const override { return state_.load(); }
  bool Running() const { return thread_.joinable() && !done_.load(); }

 private:
  void Run();
  // Feeds the composed timeline; fails when its end-of-stream frame says a
  // slice could not be decoded.
  bool RunTimeline();
  uint32_t Stop();
  bool PlayClip(const std::string& path);
  bool FillSilence();
  // Silence from the sound's end up to `until` (ms on the movie's clock),
  // to the sample; nothing when the sound reaches that far.
  bool PadSound(double until);
  bool PutVideo(const uint8_t* data, uint32_t length, uint32_t stamp);
  bool PutAudio(const uint8_t* data, uint32_t length);
  // A w x h picture of Y, U, V into turned_ as Y, V, U; false when memory is short.
  bool ToSessionOrder(const uint8_t* picture, size_t w, size_t h);
  bool Finish();
  static int ClipFrame(GRV_FRAME_INFOR* info, void** data, int* length, void* user);
  static void Message(TsqMessage* message, void* user);
  void ClipPicture(const GRV_FRAME_INFOR& info, const uint8_t* data, int length);
  void ClipSound(const GRV_FRAME_INFOR& info, const uint8_t* data, int length);
  // Keeps the cause of the export's failure: the first one wins (a later
  // step fails only because an earlier one did).
  bool Fail(uint32_t cause) {
    uint32_t none = 0;
    failCause_.compare_exchange_strong(none, cause);
    return false;
  }
  // The cause of a session that ended or refused a frame.
  bool SessionFail(uint32_t tsq) { return Fail(KstSessionFailure(tsq)); }
  // The session refused a frame, or its writer ended before the input did
  // (the end message comes only after the end of input otherwise).
  bool SessionBroken() const { return sessionFailed_ || finished_; }

  // Sets the state and wakes the thread.
  void SetRunState(uint32_t state);

  std::atomic<uint32_t> state_{0};
  // The thread's signal: notified by the composed pools, by the clip's and
  // the session's ends and by every command.
  CKstSignal wake_;
  CFramePool *video_ = nullptr, *audio_ = nullptr;
  CSliceTrack* track_ = nullptr;
  TsqHandle session_ = nullptr;
  std::thread thread_;
  std::atomic<uint32_t> finished_{0}, finishError_{0}, failed_{0}, done_{0}, clipEnded_{0}, sessionFailed_{0};
  std::atomic<uint32_t> failCause_{0};  // a KST_ERR_ code once the export failed
  std::atomic<uint32_t> exportedMs_{0};
  // Pictures of the clip being played and the time of its latest one.
  std::atomic<uint32_t> clipPictures_{0}, clipLastMs_{0};
  uint32_t clipBaseMs_ = 0;  // exportedMs_ when the clip being played began
  double audioClockMs_ = 0;
  uint32_t videoNumber_ = 0, audioNumber_ = 0;
  GRV_HANDLE clipSession_ = nullptr;
  MPROC_CONTEXT *clipAudio_ = nullptr, *clipVideo_ = nullptr;
  std::vector<uint8_t> silence_, clipPicture_, turned_;
  std::vector<uint8_t> clipTurned_;  // a turned clip's picture before its turn
  std::vector<uint8_t> clipBlack_;   // in front of a clip's late first picture
  uint32_t clipTurn_ = 0;            // how far the clip being played is turned for display
  uint8_t* clipFit_ = nullptr;       // the fitted clip picture while bands are laid
  uint32_t clipFitCapacity_ = 0;
  std::vector<int16_t> clipSound_;
  CUpsampler upsampler_;
  KstFrontTail frontTail_;
  uint16_t width_ = 0, height_ = 0;
  uint32_t rate_ = 44100;
  CFrameIntervals intervals_;
  std::string target_, temp_;
  // The cover takes the place of the next picture handed to the session.
  bool coverDue_ = false;
};

#endif  // KESTRIN_EXPORT_WORKER_H
