// The preview decode stage: one thread walks the video track slice by slice,
// decodes each slice's range of its file through Gorvel sessions and turns
// the pictures into frames of the engine's 30 frames-per-second timeline
// (each picture dropped, kept once or repeated), stamped with their timeline
// times. Pictures go to the decoded-video pool, sound blocks to the
// decoded-audio pool; a slice that dissolves into the next one also has the
// next slice's first second decoded into the next-slice video pool, by a
// second session whose run then goes on as the next slice's own (it is
// handed over when the slice before has ended, so nothing is decoded twice).
// Pictures and sound keep the places their times give them on the timeline:
// black frames before a video track that starts late, silence before sound
// that does. During export, gaps in the sound are filled with silence so the
// sound keeps up with the pictures.
#ifndef KESTRIN_PREVIEW_DECODER_H
#define KESTRIN_PREVIEW_DECODER_H

#include <atomic>
#include <cstdint>
#include <vector>

#include <mutex>

#include "frame_pool.h"
#include "gorvel.h"
#include "kestrin.h"
#include "plat.h"
#include "play_clock.h"
#include "slice_track.h"
#include "stages.h"
#include "kst_signal.h"

// ---------------------------------------------------------------------------
// Conversion to 30 frames per second

// The state of one stream's conversion by the table of source rates.
struct KstRateRecord {
  uint16_t rate;  // whole part of the effective rate
  uint16_t mode;  // 0 keep every picture once, 1 drop some, 2 repeat some
  uint16_t q, s, p, k, a, b, g, f;
};

// The 30-fps step: 0 for a stream's first frame, then 33, 33, 34 ms repeating.
struct KstStepState {
  uint16_t last, run, started;
};
uint32_t KstNextStep(KstStepState* state);
// The step KstNextStep would give, without taking it.
uint32_t KstPeekStep(const KstStepState& state);

// The effective rate of a slice: whole frames per second times speed, cut to
// thousandths, in single precision.
float KstEffectiveRate(uint32_t frameRate, float speed);
// A fresh record for effective rate r: drop or repeat by the table row of r,
// else keep every picture once.
void KstMakeRateRecord(KstRateRecord* record, float r);
// How many times the next picture is output (0 drops it).
uint32_t KstConversionCount(KstRateRecord* record, float r);

// Conversion by time stamps, for sources whose rate is not a whole number of
// frames per second (23.976, 29.97, 59.94): every frame of the 30-fps
// timeline shows the picture nearest to it in time, so that the pictures stay
// with the sound over a whole clip.
struct KstStampState {
  uint32_t sourceStart;  // source time that lands on `timelineStart`, ms
  uint32_t timelineStart;
  float rate;            // source pictures per second times speed
  float speed;
};
// Copies of the picture at source time `time` when the video clock stands at
// `clock` with `step` its 30-fps step.
uint32_t KstStampCount(const KstStampState& state, const KstStepState& step, uint32_t clock, uint32_t time);
// The table's copies of a picture, one more when the picture lies more than
// a frame later than the clock would show it (more than 34 ms, beyond the
// rounding of whole-ms times): a clip whose whole rate stands for a slightly
// lower one (59.94 reported as 60) keeps with its sound.
uint32_t KstKeepWithTimeStamps(const KstStampState& state, const KstStepState& step, uint32_t clock, uint32_t time,
                               uint32_t copies);
// How many frames of the 30-fps timeline, from the one after the clock on,
// come before the place of the picture at source time `time`: those more
// than half a frame before it. A run whose first picture lies later than
// the run's start (a video track that starts after an empty edit, or after
// its sound) shows black there, and the picture keeps its own place.
uint32_t KstFramesBefore(const KstStampState& state, const KstStepState& step, uint32_t clock, uint32_t time,
                         uint32_t end);
// True when a source rate is to be converted by time stamps.
bool KstConvertsByTimeStamps(float sourceRate);
// The own rate of a clip of `frames` pictures over `durationMs` whose rate is
// reported as `nominal` (29.97 as 30, 23.976 as 25): its frames per second
// when they differ from the nominal rate by more than the duration's whole
// milliseconds can tell, else 0 (the nominal rate is the clip's own).
float KstOwnRate(uint32_t frames, uint32_t durationMs, float nominal);

// ---------------------------------------------------------------------------

class CPreviewDecoder : public CFormattedStage<KstDecoderWiring> {
 public:
  CPreviewDecoder();
  ~CPreviewDecoder() override;
  CPreviewDecoder(const CPreviewDecoder&) = delete;
  CPreviewDecoder& operator=(const CPreviewDecoder&) = delete;

  // Releases what an earlier Init made, makes the three Gorvel sessions
  // (0x80000006 when one cannot be made) and starts the decode thread
  // (0x8000000A when it does not start).
  uint32_t Init(const KstDecoderWiring& wiring) override;
  // The engine's play state (KstPlayState). Stop (4) and seek (5) stop every
  // session and empty the pools; 4 also rewinds to the first slice.
  // 0x8000000A when a session does not stop (the state is kept then).
  uint32_t SetState(uint32_t state) override;
  uint32_t State() const override { return state_; }
  // Between SetState(5) and the next state: decoding restarts at timeline
  // time `time`. 0x8000000A when no slice holds that time. With
  // `holdAfterFirst` (a seek while paused) the run stops reading ahead once
  // its first picture is in the decoded pool: its session's later frames
  // wait in their callback, so the decoder works on nothing the paused
  // preview does not show, and the next seek or stop finds no read-ahead to
  // wait for. The first SetState(2) after the seek is the seek's own (it
  // lets the picture through to the output), and the pause after it leaves
  // the run's session going, so the run always stops at its hold; a later
  // play, a stop or a seek lets the run go on.
  uint32_t Seek(uint32_t time, bool holdAfterFirst = false);
  // Puts both clocks at the timeline time of a place in a slice (after the
  // slice's speed changed).
  uint32_t SetClocks(uint32_t sliceNumber, uint32_t sliceTime);
  uint32_t SetOutputFormat(const KstOutputFormat& format) override;
  const KstOutputFormat& OutputFormat() const { return format_; }
  // Called with 0x80000008 on the decode thread or a Gorvel worker when a
  // slice's file cannot be opened or its decoding cannot start, with
  // 0x8000000A when its pictures stop short of the slice's end or leave a
  // gap (a file damaged in the middle); the end-of-stream frame of such a
  // run carries kKstMarkBroken.
  uint32_t SetErrorCallback(KST_ErrorCallback callback, void* user);
  // 1 when the current slice's decoding has ended (or none has started).
  uint32_t SliceFinished() const { return sliceFinished_; }
  uint32_t VideoClock() const { return videoClock_; }
  // How many runs the two video file sessions have begun (a dissolve's run
  // handed over to the next slice counts once).
  uint32_t VideoRuns() const { return videoRuns_; }
  // How many pictures the video file sessions have handed to the stage
  // since the current video run began (those it drops too; not those of a
  // run being stopped), and how many frames have begun to wait in a paused
  // seek's hold (counted just before the wait). Tests watch them instead of
  // sleeping.
  uint32_t PicturesTaken() const { return picturesTaken_; }
  uint32_t HoldWaits() const { return holdWaits_; }
  uint32_t Release() override;
  // The Gorvel sessions the stage holds (two video file sessions and a
  // picture session while it can decode, none after CloseSessions).
  uint32_t SessionCount() const;
  // Makes the sessions the stage does not hold; a no-op when it holds them
  // all. 0, or KST_ERR_RESOURCE (nothing made then).
  uint32_t MakeSessions();
  // A stopped stage gives its sessions back, and with them their decoders'
  // threads and picture buffers; SetState to any state that decodes makes
  // them again. Does nothing in any state but stopped (4).
  void CloseSessions();
  // Tells the thread that the video track was edited (a slice's dissolve
  // may have to be started).
  void Wake() { wake_.Notify(); }
  // The preview's clock (null: none). While playing, a run whose decoding
  // has fallen behind it sheds work: each video file session is asked
  // before every picture for the source time the clock will have reached
  // when the picture could be shown (kShedLeadMs on), and leaves out the
  // pictures before it that nothing refers to, or jumps to a later key
  // frame when it is that far behind (GRV_SetNeedCallback). Export, a pause
  // and a paused seek's hold decode every picture.
  void SetPlayClock(const CKstPlayClock* clock) { playClock_ = clock; }
  static constexpr uint32_t kShedLeadMs = 50;
  // A slice's dissolve into the next one starts its run once the slice's
  // own run has decoded kDissolveAfterMs past the place it began at, or has
  // come kDissolveLeadMs close to the dissolve if that is sooner (at once in
  // an export). Until then the run's start, which the preview waits for,
  // has the cores to itself; the next-slice pool holds the dissolve's
  // second, decoded well before it is shown.
  static constexpr uint32_t kDissolveAfterMs = 2000, kDissolveLeadMs = 3000;
  // The source time before which the run of video file session `index`
  // needs no picture (0: every picture), as its session asks it.
  uint32_t NeededSource(uint32_t index);

 private:
  struct CallbackUser {
    CPreviewDecoder* stage;
    uint32_t index;
  };
  // Where a video file session's run stands on the timeline: the source
  // time shown at timeline time timelineStart, and the speed (0 before the
  // run's first picture: nothing is shed then).
  struct NeedMap {
    uint32_t sourceStart, timelineStart;
    float speed;
  };
  static uint32_t NeedCallback(void* user);
  void SetNeedMap(uint32_t index, const KstStampState& stamps);
  // A run whose session was asked to shed may leave a gap before the
  // picture that came: the 30-fps clock moves on to the picture's place, so
  // the gap's frames (late, every one) are not made and the frames after it
  // carry their own times. Nothing moves for a run that was never behind.
  void CatchUp(uint32_t index, const KstStampState& stamps, uint32_t sourceTime, uint32_t* clock,
               KstStepState* step);
  static unsigned ThreadMain(void* self);
  static unsigned WatcherMain(void* self);
  static int MainCallback(GRV_FRAME_INFOR* info, void** data, int* length, void* user);
  // Frames of a run on one of the two video file sessions (the user is
  // its sessionUsers_ entry): the current slice's or the dissolve's.
  static int SessionCallback(GRV_FRAME_INFOR* info, void** data, int* length, void* user);
  int OnSessionFrame(uint32_t index, GRV_FRAME_INFOR* info, const uint8_t* data, uint32_t length);
  // The video file session of the current slice's run, and the other one
  // (the dissolve's): the two swap when a dissolve's run is handed over.
  GRV_HANDLE MainSession() const { return sessions_[mainIndex_]; }
  GRV_HANDLE OverlapSession() const { return sessions_[1 - mainIndex_]; }
  // A frame of a dissolve's run that belongs to the next slice's own range:
  // waits until the slice before has ended and the run was handed over
  // (true), or the hand-over will not come (false: the frame is dropped).
  bool AwaitHandOver(uint32_t index);
  // Takes a dissolve's run on as the current slice's own when it decodes
  // the slice the track goes on with (under mainLock_).
  bool TakeHandOver(KstSliceEntry* slice);
  // A dissolve's run that will not be handed over ends.
  void CancelHandOver();

  void Run();
  void Watch();
  // One turn of the thread loop; false when the thread is to end.
  bool Turn(uint32_t* retry, uint32_t* transition, uint32_t* first);
  bool StartSlice(uint32_t* retry, uint32_t* transition);
  // Starts the dissolve's run of the current slice; 1 while it cannot start
  // yet (the previous one was not taken, or, unless `now`, it is not due).
  uint32_t OpenNextSlice(bool now = false);
  // Whether the current slice's dissolve may start its run (see
  // kDissolveLeadMs).
  bool DissolveDue();
  bool DissolvesIntoNext(const KstSliceEntry& slice);
  int OnMainFrame(GRV_FRAME_INFOR* info, const uint8_t* data, uint32_t length);
  int OnOverlapFrame(GRV_FRAME_INFOR* info, const uint8_t* data, uint32_t length);
  void VideoFrame(const KstSliceEntry& slice, const GRV_FRAME_INFOR& info, const uint8_t* data, uint32_t length);
  // A picture of full-range samples (a photo, a JPEG-coded clip) mapped to
  // video range in buffer (the session's own is only lent); one that cannot
  // be copied goes on as it came.
  static const uint8_t* InVideoRange(const GRV_FRAME_INFOR& info, const uint8_t* data, uint32_t length,
                                     std::vector<uint8_t>* buffer);
  // Sound of the current slice's run. It never takes the main lock, which
  // the pictures are put under: sound waits for room in the decoded-audio
  // pool until the stages after this one have played what they hold, and
  // those stages may need pictures first (the first picture of a run starts
  // the mix and the output's clock, and sound read far ahead of its
  // pictures, as before a video track behind an empty edit or from a file
  // whose sound starts late, fills the pool before they come). A picture
  // that waited for that sound to make room would never come.
  int OnMainSound(const GRV_FRAME_INFOR& info, const uint8_t* data, uint32_t length);
  // What the sound of the current slice's run is placed by: the slice's
  // numbers (a copy: the sound path holds no reference to the track's entry),
  // the source time at its place, the end of its range and the run's floor
  // (see runFloor_). Set when a run starts, cleared by a stop or seek (under
  // audioLock_).
  struct SoundRun {
    KstSliceEntry slice;
    uint32_t base, end, floor;
    bool valid;
  };
  SoundRun soundRun_{};
  void SetSoundRun(const KstSliceEntry* slice);
  void AudioFrame(const KstSliceEntry& slice, uint32_t sliceBase, const GRV_FRAME_INFOR& info, const uint8_t* data,
                  uint32_t length);
  // Adds `frames` sample frames of 16-bit sound in the format of the block
  // header `format` (silence when data is null) at the sound's end, which
  // moves on by them; a sample's source time is its timeline time plus
  // sourceOffset. The sound goes to the decoded-audio pool in blocks of
  // kSoundBlockFrames while its format and volume stay: the compose stage's
  // converter keeps what it holds only across blocks of one size, and starts
  // afresh (dropping it) at a block of another.
  void StageSound(const KstFrameHeader& format, const uint8_t* data, uint32_t frames, int64_t sourceOffset);
  // Puts the staged sound into the pool as it is.
  void PutStagedSound();
  static constexpr uint32_t kSoundBlockFrames = 1024;
  // A stream's conversion to 30 frames per second; a fresh one (last rate 0)
  // starts with the next picture.
  struct Conversion {
    KstRateRecord record;
    KstStampState stamps;
    float lastRate;
    bool placed;  // the run's first picture is on the timeline
  };
  uint32_t CopiesOf(Conversion* c, const KstStepState& step, uint32_t clock, const KstSliceEntry& slice,
                    const GRV_FRAME_INFOR& info);
  void FillSilence(const KstSliceEntry& slice);
  // Puts into a pool, retrying every millisecond while it is full and
  // `keepTrying` holds.
  void PutRetrying(CFramePool* pool, const uint8_t* data, uint32_t length, const KstFrameHeader& header,
                   bool audio);
  // Puts a frame into a pool: 0, 0x80000002 when full, 0x80000006 when a
  // slot cannot be grown to the frame (the frame is lost).
  uint32_t PutFrame(CFramePool* pool, const uint8_t* data, uint32_t length, const KstFrameHeader& header);
  void CheckFile(const KstSliceEntry& slice);
  // A file damaged in the middle: its pictures leave a gap, or its run ends
  // before the slice does. Either is reported once per run (RaiseError with
  // KST_ERR_DECODER), so the run's end frame carries kKstMarkBroken.
  void CheckPictureGap(const KstSliceEntry& slice, uint32_t time);
  void CheckRunReachedEnd(const KstSliceEntry& slice);
  // A run whose last picture came short of the slice's end by more than a
  // picture's time, but within what CheckRunReachedEnd allows (a stream copy
  // cut inside a group of B pictures), holds that picture on up to where a
  // picture one picture's time before the end takes the slice.
  void KeepTailPicture(const KstSliceEntry& slice, const GRV_FRAME_INFOR& info, const uint8_t* data,
                       uint32_t length);
  void HoldTailPicture(const KstSliceEntry& slice);
  // The main run's session was asked, while behind the clock, for a source
  // time past `time`: it left out what lay between on purpose (pictures up
  // to a later key frame, or the rest of its range), which is no damage.
  bool ShedPast(uint32_t time);
  void ReportDamage(const KstSliceEntry& slice, uint32_t time);
  void RaiseError(uint32_t code);
  uint32_t StopAll();
  void ResetAfterStop();
  void JoinWatcher();
  // Takes the sessions out of the stage (under mainLock_) and destroys them.
  void DestroySessions();
  bool Stopping() const;
  // The slice's decoding ended: the thread starts the next one.
  void MarkSliceFinished();
  // Puts the end-of-stream frame into both decoded pools once the last
  // slice of the run has been decoded (and the run was not flushed meanwhile).
  void SendEnd();

  PlatLock mainLock_, audioLock_, errorLock_;
  KstDecoderWiring wiring_{};
  PlatThread thread_ = nullptr, watcher_ = nullptr;
  // Video file sessions, MainSession() and OverlapSession(), and the picture
  // session of the current slice: made and taken away by the commands while
  // the thread has nothing to decode, read by the thread.
  std::atomic<GRV_HANDLE> sessions_[2] = {{nullptr}, {nullptr}};
  std::atomic<uint32_t> mainIndex_{0};
  std::atomic<GRV_HANDLE> picture_{nullptr};
  CallbackUser mainUser_{this, 0};
  CallbackUser sessionUsers_[2] = {{this, 0}, {this, 1}};  // the dissolve's run, by its session
  std::atomic<uint32_t> state_{0}, previous_{0};
  std::atomic<uint32_t> idle_{1};
  KstSliceRef current_;
  std::atomic<uint32_t> sliceFinished_{1};
  std::atomic<uint32_t> videoClock_{0};
  // Where the sound taken so far (put into the decoded-audio pool, or staged
  // for it) ends on the timeline, ms (under audioLock_).
  double audioClock_ = 0;
  KstFrameHeader videoHeader_{}, audioHeader_{};
  GRV_INPUT_PARAM input_{};
  uint32_t sliceBase_ = 0;  // source time that the slice's timeline position stands for
  uint32_t sliceEnd_ = 0;
  // A run handed over from a dissolve began at the clip's in-point: what it
  // decoded before this source time is the dissolve's, never the slice's own
  // (0 for every other run; under mainLock_).
  uint32_t runFloor_ = 0;
  // The pictures the slice's run has given so far, the latest one's source
  // time, and whether the run was found damaged (under mainLock_).
  uint32_t runPictures_ = 0, runLastPicture_ = 0;
  bool runDamaged_ = false;
  // The run's latest picture near the slice's end, for HoldTailPicture
  // (under mainLock_).
  std::vector<uint8_t> tailPicture_;
  GRV_FRAME_INFOR tailInfo_{};
  bool tailKept_ = false;
  // The current slice dissolves into the next one (under mainLock_).
  bool dissolveOut_ = false;
  Conversion main_{};
  KstStepState step_{};
  KstOutputFormat format_{};
  uint8_t* silence_ = nullptr;
  uint32_t silenceSize_ = 0;
  // Sound staged for the decoded-audio pool, of stagedHeader_'s format
  // (under audioLock_).
  std::vector<uint8_t> staged_;
  KstFrameHeader stagedHeader_{};
  // Full-range pictures taken into video range: the current slice's, and
  // the dissolve's (its run calls back on another thread).
  std::vector<uint8_t> photo_, overlapPhoto_;
  // Black before the first picture of a video track that starts late: the
  // current slice's, and the dissolve's.
  std::vector<uint8_t> black_, overlapBlack_;

  std::atomic<uint32_t> overlapDone_{1};
  // The dissolve's run goes on through the next slice's range and is to be
  // handed over; handOverIndex_ is its session. The run's frames past the
  // dissolve wait in AwaitHandOver until it is taken or cancelled.
  std::atomic<bool> handOver_{false};
  // The run to be handed over has given every picture of the dissolve: a
  // frame of it past the dissolve waits (or its run ended). The hand-over
  // waits for it, as the run's pictures of the dissolve that come after it
  // are dropped as the slice's own (they lie before its range).
  std::atomic<bool> handOverReady_{false};
  // The session whose run was handed over and is set up as the slice's own:
  // its frames waiting in AwaitHandOver go on. -1 while a hand-over is
  // being set up.
  std::atomic<int> releasedIndex_{-1};
  // Sound of the next slice's own range that a run to be handed over gave
  // before the hand-over, by session: kept (copied) and put first after it,
  // so the run never waits on sound while its pictures of the dissolve are
  // still to come. Under heldLock_ in the callbacks (a session calls back
  // from more than one thread); emptied by the thread while the session is
  // stopped.
  struct HeldSound {
    GRV_FRAME_INFOR info;
    std::vector<uint8_t> bytes;
  };
  std::mutex heldLock_;
  std::vector<HeldSound> heldSound_[2];
  // A frame of the current slice's run: the sound kept before its hand-over
  // goes first.
  int PutMainFrame(uint32_t index, GRV_FRAME_INFOR* info, const uint8_t* data, uint32_t length);
  // A paused seek's run after its first picture: waits until the hold ends
  // (a play, a stop or a seek).
  void AwaitHoldEnd();
  // The hold of a paused seek: none, armed by Seek, or kept through the
  // seek's own play; holdReached_ once the run's first picture is put.
  enum : uint32_t { kHoldNone = 0, kHoldArmed = 1, kHoldShowing = 2 };
  std::atomic<uint32_t> hold_{kHoldNone};
  std::atomic<bool> holdReached_{false};
  std::atomic<uint32_t> videoRuns_{0}, picturesTaken_{0}, holdWaits_{0};
  uint32_t handOverIndex_ = 0;
  uint32_t dissolveEnd_ = 0;  // the source time where the dissolve's pictures end
  // A dissolve's run waits until the slice's own decoding reaches
  // dissolveFrom_ (timeline ms): its pictures wake the thread then.
  std::atomic<bool> dissolveWaits_{false};
  std::atomic<uint32_t> dissolveFrom_{0};
  uint32_t runStart_ = 0;  // the timeline time the slice's run began at (under mainLock_)
  Conversion overlapConversion_{};
  KstSliceRef next_;
  KstFrameHeader overlapHeader_{};
  uint32_t overlapClock_ = 0, overlapFirst_ = 0;
  KstStepState overlapStep_{};
  GRV_INPUT_PARAM overlapInput_{};

  std::atomic<uint32_t> go_{1}, seekPending_{0}, stopping_{0};
  std::atomic<const CKstPlayClock*> playClock_{nullptr};
  // By session; read on the sessions' workers.
  std::mutex needLock_;
  NeedMap needMap_[2] = {};
  // The session was asked for a time past the run's last picture: it may
  // have left pictures out since (by session).
  std::atomic<bool> behind_[2] = {{false}, {false}};
  uint32_t lastSource_[2] = {0, 0};  // under needLock_
  // The latest source time the session was asked for while behind, since
  // its run began (by session, under needLock_).
  uint32_t asked_[2] = {0, 0};
  KST_ErrorCallback errorCallback_ = nullptr;
  void* errorUser_ = nullptr;
  uint32_t seekPosition_ = 0;
  // trackEnded_: the last slice of the run has been decoded; runBroken_: a
  // slice of the run could not be (both cleared by a stop or seek).
  std::atomic<uint32_t> trackEnded_{0}, runBroken_{0};
  // The thread's and the dissolve watcher's signal: notified by every
  // command, by the end of a slice's or a dissolve's decoding and by the
  // next-slice pool.
  CKstSignal wake_;
  // endLock_ keeps an end-of-stream frame of a run apart from the flush that
  // ends the run: a stop or seek moves run_ on under it.
  std::mutex endLock_;
  uint64_t run_ = 0;
  bool endSent_ = false;
};

#endif  // KESTRIN_PREVIEW_DECODER_H
