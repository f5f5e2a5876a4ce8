// The studio's one gateway to the editing engine (kestrin.h): it owns the
// engine handle for the program's life, wraps each engine call in an
// operation that checks its arguments, logs failures and answers bool (or the
// engine's code where callers need it), converts SliceInfo records (seconds)
// to and from the engine's (milliseconds), turns the engine's callbacks into
// Qt signals, polls the preview's position every 500 ms while it plays and
// keeps the key-frame thumbnails of the timeline's video items (within a
// byte budget: the files whose pictures were stored or read longest ago
// leave first; a video item whose file left asks for its pictures again).
//
// Threads: the operations run on the GUI thread, except
// Edt_GetSourceMediaInfo and Mux_InputPicPath, which workers may call (they
// read nothing but the handle). The engine's seek, which returns only once
// its picture is shown, runs on the seek worker (SeekWorker); a play or a
// pause asked while a seek waits or runs goes to the engine after it, on the
// worker. The engine's callbacks run on its threads; the signals they emit
// reach receivers on the GUI thread queued.
#ifndef STUDIO_EDITOPERATOR_H
#define STUDIO_EDITOPERATOR_H

#include <QCache>
#include <QImage>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <vector>

#include <functional>
#include <memory>

#include "SeekWorker.h"
#include "SliceInfo.h"
#include "kestrin.h"

class EditOperator : public QObject {
  Q_OBJECT

 public:
  // Play status.
  enum PlayStatus { kPlaying = 1, kPaused = 2, kStopped = 3 };
  // Interval of the play-position poll (while playing, and once after a
  // pause); a seek reports its position once its picture is shown.
  static constexpr int kProgressIntervalMs = 500;
  // Size of a stored key-frame thumbnail.
  static constexpr int kThumbWidth = 91;
  static constexpr int kThumbHeight = 51;
  // The bytes of key-frame thumbnails the store holds at most: about 900
  // pictures, a quarter of an hour of clips with a key frame a second.
  static constexpr int kThumbnailStoreBytes = 16 << 20;

  // The engine's milliseconds as the whole seconds every view shows, the
  // movie's length and the play position alike: truncated, so the position
  // never passes the length and an 8.6 s movie is "8" everywhere.
  static constexpr uint32_t WholeSeconds(uint32_t ms) { return ms / 1000u; }

  // Key-frame thumbnails of one video file.
  struct ThumbnailEntry {
    QString filePath;
    QMap<uint32_t, QImage> pictures;  // by key-frame time in the file, ms
    bool done = false;                // the last delivered picture carried the last-picture mark
    qint64 bytes = 0;                 // of the pictures
  };

  // The process-wide instance, made on first use on the GUI thread; null
  // when its construction threw (a later call tries again).
  static EditOperator* GetInstance();
  // Deletes the instance (the program's entry calls it once, after the event loop).
  static void ReleaseInstance();

  ~EditOperator() override;

  // Creates the engine handle (destroying one that exists), registers the
  // play-end, error and display callbacks and gives the engine the user temp
  // folder. False at the first step that fails; a created handle stays.
  bool InitHandle();
  // Destroys the engine handle when there is one.
  void DestroyHandle();
  bool HasHandle() const { return handle_ != nullptr; }

  bool Edt_GetSourceMediaInfo(const char* path, KST_MEDIA_INFOR* info);
  // Inserts the engine record at the 0-based index; -1 or an index not below
  // the count appends.
  bool Edt_InsertSlice(int index, KST_SLICE_INFOR* slice);
  // The engine's code of the last insertion's refusal, for the message the
  // user is shown (a music file whose sound cannot be written to the
  // temporary folder: KST_ERR_RESOURCE); 0 when it was taken or refused
  // before the engine was asked.
  uint32_t LastInsertRefusal() const { return lastInsertRefusal_; }
  bool Edt_GetSliceCount(int kind, int* count);
  // The engine's own slice record (milliseconds) at the 0-based index.
  bool Edt_GetSliceRecord(int index, KST_SLICE_INFOR* slice);
  bool Edt_DeleteSlice(int index, int* kind);
  // 1: every picture of the file was delivered already (and is still
  // stored); 2: the job started; -1: failure.
  int Edt_PickJpegInFile(const QString& path, KST_PICK_JPEG_PARAM* request);
  bool Edt_ModifySliceRecord(int index, KST_SLICE_INFOR* slice);
  bool Edt_SetPlayWindow(void* window);
  // Play and pause: the engine's answer, or true when a seek waits or runs
  // (the call then reaches the engine after it, and the status is the one
  // asked for until the engine refuses it).
  bool Edt_Play();
  bool Edt_GetJPEG(KST_JPEG_PARAM* request);
  bool Edt_Pause();
  // Drops the seeks that wait, waits for one that runs, stops the preview.
  bool Edt_Stop();
  // Asks the seek worker for the position (mode 1 only) and returns at once:
  // false without a handle or a position, or for another mode.
  // Sig_PlayPositionShown tells when the preview stands there (or that the
  // engine refused, as with no video slice); a position overtaken by a
  // newer one before its seek began is dropped.
  bool Edt_SetPlayPosition(KST_PLAY_POSITION* position);
  // Seeks again to the latest wanted position (the play position when no
  // seek waits or runs), so the paused preview draws an edit anew.
  bool SeekAgain();
  // Returns once every seek and step asked before has ended.
  void WaitSeeksDone();
  // A seek waits or runs.
  bool Seeking() const;
  // The engine's play position once the seeks asked before have ended.
  bool Edt_GetPlayPosition(KST_PLAY_POSITION* position);
  // The time on the timeline (ms) the preview stands at, once the seeks asked
  // before have ended; also where no slice lies: at the end a preview played
  // to, or past the end of a movie an edit has made shorter (there the engine
  // names no slice, 0x80000008, and gives the time alone).
  bool PlayTime(uint32_t* timeMs);
  int GetPlayStatus() const { return playStatus_; }
  // The size of the last picture the preview drew; always true.
  bool GetPictureSize(unsigned int* width, unsigned int* height) const;
  // How many pictures the preview has drawn (any thread may ask).
  uint64_t ShownPictureCount() const { return shownPictures_.load(std::memory_order_acquire); }
  // The stored thumbnail of the file for the time: the one at the smallest
  // stored time not below it; past the last stored time, the last one only
  // once the file's pictures are all delivered. False when none is given.
  bool GetThumbnail(const QString& path, uint32_t timeMs, QImage* out);
  // The store holds pictures of the file (or its end): false before the
  // first picture came and after the file left the store.
  bool HasThumbnails(const QString& path);
  // The bytes the store counts for its pictures; a file larger than the
  // whole budget counts as the budget (it stays alone while it is the newest).
  qint64 ThumbnailBytes();
  bool DeleteAllSlice();
  // Length of the timeline in whole seconds (WholeSeconds): the video
  // track's length as the engine lays it out, or the latest music or
  // subtitle end.
  uint32_t GetTotalTimeLen();
  // The movie's length in whole seconds (WholeSeconds): its video track's,
  // which is what the preview plays and the export writes, and the total
  // the play progress carries.
  uint32_t GetMovieTimeLen();
  // The engine's time base of the video track, in ms: its length (dissolves
  // overlap two clips by a second), and for each video slice the timeline
  // time where its own pictures begin (each reaches to the next one's).
  // False when the engine answers no count or no slice.
  bool GetVideoTimeline(std::vector<uint32_t>* starts, uint32_t* total);
  // One second past the latest end of a music slice (whole seconds); -1
  // without music slices.
  int32_t GetAudioEndTime();
  // The studio's slice record (seconds) of the kind's slice at index: read,
  // written back over the engine's record, inserted (-1 appends).
  bool GetSlice(int kind, int index, SliceInfo* info);
  bool ModifySlice(int kind, int index, SliceInfo* info);
  bool InsertSlice(int kind, int index, SliceInfo* info);
  bool Edt_GetTextRect(const QString& text, uint32_t fontSize, unsigned int* width, unsigned int* height);
  bool Mux_SetCover(KST_FRONT_TAIL_PARAM* param);
  // The engine's code: 0x80000000 without a handle, 0x80000004 without a path.
  // A refused timeline export (mode 0) leaves no export to stop.
  uint32_t Mux_Start(const char* targetPath, uint32_t mode);
  bool Mux_GetProgress(float* progress, uint32_t* result = nullptr);  // result: the engine's code
  bool Mux_Stop(uint32_t mode);
  bool Mux_SetPicPara(KST_PIC_PARA* param);
  bool Mux_InputPicPath(const char* picturePath);
  // Writes every slice to the log; true when the three counts were read.
  bool EnumAllSlice();
  // The text of an engine code in the current language.
  static QString GetErrorText(uint32_t code);
  // The engine kind of a slice kind (1, 2, 3; 0 for any other).
  static uint32_t ConvertSliceType(int kind);

  // The engine's callbacks (user: the instance; a null user does nothing).
  static void PlayEndCallback(void* user);
  static void ErrorCallback(uint32_t code, void* user);
  static void DisplayCallback(KST_DISPLAY_INFOR* frame, void* user);
  static void KeyFrameCallback(KST_KEYFRAME_JPEG* picture, void* user);
  static void PicProgressCallback(float progress, void* user);

 signals:
  void Sig_NewThumbnail(QString strFilePath);
  void Sig_PlayStatusChange();
  void Sig_UpdatePlayProgress(int nVideoIndex, unsigned int nSliceTimeStamp, unsigned int nGlobalTimeStamp,
                              unsigned int nVideoTotalTime);
  void Sig_PlayEnd();
  void Sig_EditError(int nErrCode);
  // A video slice was inserted or deleted (the main window's export button
  // follows the number).
  void Sig_VideoSliceNumChange();
  // A seek ended on the worker: ok false when the engine refused it.
  void Sig_PlayPositionShown(quint32 wantedMs, bool ok);
  void SigJPEG2MP4End();
  void Sig_JPEG2MP4Progress(int nPrecent);

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  EditOperator();
  // The preview reached the end of the timeline: it pauses there, and the
  // next play starts again from the beginning.
  void OnPlayEnd();
  bool SaveThumbnail(const KST_KEYFRAME_JPEG* picture);
  void KillProgressTimer();
  // The engine's seek, on the worker thread.
  bool SeekOnWorker(uint32_t timeMs, SeekWorker::Shown* shown);
  void OnPositionShown(quint32 wantedMs, bool ok, int sliceIndex, quint32 sliceTimeMs, quint32 timeMs,
                       quint32 totalMs);
  // Play or pause (status): now, or on the worker after the seeks asked
  // before; the status asked for holds until the engine refuses it.
  bool Transport(int status, uint32_t (*call)(KST_HANDLE));
  bool TransportDone(int status, uint32_t ret);
  // The status, its poll and its signal.
  void ApplyStatus(int status);

  static EditOperator* instance_;

  std::unique_ptr<SeekWorker> seeker_;
  uint64_t transportAsked_ = 0;  // transports asked; a late refusal restores the status only when it was the last

  KST_HANDLE handle_ = nullptr;
  uint32_t lastInsertRefusal_ = 0;
  int32_t playStatus_ = kStopped;
  bool atEnd_ = false;  // paused at the end of the timeline by OnPlayEnd
  int32_t progressTimerId_ = 0;
  // Written by the display callback without a lock: single stores, so a
  // reader may see a width and a height of two different frames.
  std::atomic<uint32_t> pictureWidth_{0};
  std::atomic<uint32_t> pictureHeight_{0};
  std::atomic<uint64_t> shownPictures_{0};
  QMutex thumbnailLock_;
  QCache<QString, ThumbnailEntry> thumbnails_{kThumbnailStoreBytes};  // cost: the pictures' bytes
};

#endif  // STUDIO_EDITOPERATOR_H
