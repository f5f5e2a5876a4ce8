// The engine behind one handle: the decode-library handle it probes files
// with, the four slice tracks, the stages of the preview and export pipeline,
// the five frame pools between them, the play state and the output format.
#ifndef KESTRIN_EDIT_ENGINE_H
#define KESTRIN_EDIT_ENGINE_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "frame_pool.h"
#include "gorvel.h"
#include "kestrin.h"
#include "mproc.h"
#include "play_state.h"
#include "slice_track.h"
#include "stages.h"


// The engine's pools, in the order they are made and deleted.
enum KstPoolIndex { kDecodedVideo, kDecodedAudio, kNextSliceVideo, kComposedVideo, kMixedAudio, kPoolCount };

class CEditEngine {
 public:
  CEditEngine() = default;
  ~CEditEngine();
  CEditEngine(const CEditEngine&) = delete;
  CEditEngine& operator=(const CEditEngine&) = delete;

  // Builds everything; 0, or KST_ERR_RESOURCE with nothing left built.
  uint32_t Init();
  // Ends the stages' threads and frees everything; harmless when repeated.
  uint32_t Teardown();
  uint32_t SetState(uint32_t state);
  uint32_t State() const { return state_.load(); }
  uint32_t EmptyPools();
  // Gives back the memory of the pools' slots that hold no frame.
  void TrimPools();

  // Slice editing.
  uint32_t GetSourceMediaInfor(const char* path, KST_MEDIA_INFOR* info);
  uint32_t InsertSlice(uint32_t track, int32_t position, const KST_SLICE_INFOR* slice);
  uint32_t GetSliceCount(uint32_t track, uint32_t kind);
  uint32_t GetSliceInfor(uint32_t track, int32_t position, KST_SLICE_INFOR* slice);
  uint32_t ModifySlice(uint32_t track, int32_t position, const KST_SLICE_INFOR* slice);
  uint32_t DeleteSlice(uint32_t track, int32_t position, const uint32_t* kind);
  uint32_t UpdateOutputFormat();

  // Play state.
  uint32_t Play();
  uint32_t Pause(uint32_t flag);
  uint32_t Stop();
  uint32_t SetPlayPosition(const KST_PLAY_POSITION* position);
  uint32_t GetPlayPosition(KST_PLAY_POSITION* position);
  // Where the temporary files go (the folder is checked with a probe file).
  uint32_t SetTempFilePath(const char* folder);
  uint32_t SetPlayWindow(uint32_t reserved, void* window);
  uint32_t SetPlayEndCallback(KST_PlayEndCallback callback, void* user);
  uint32_t SetDisplayCallback(KST_DisplayCallback callback, void* user);
  // The frame now shown as a JPEG file, at the output size or smaller.
  uint32_t GetJPEG(KST_JPEG_PARAM* request);
  // Queues a key-frame thumbnail request for an MP4 file (or cancels them all).
  uint32_t PickKeyFrames(const char* path, const KST_PICK_JPEG_PARAM* request);
  // Told when a slice's file cannot be opened or decoded during preview or export.
  uint32_t SetErrorCallback(KST_ErrorCallback callback, void* user);
  uint32_t GetTextRect(const char* text, uint32_t fontSize, uint32_t* width, uint32_t* height);
  // Export and pictures-to-clip (engine_export.cpp). StopMux runs without the
  // handle's lock.
  uint32_t SetFileFrontTail(const KST_FRONT_TAIL_PARAM* param);
  uint32_t MuxStart(const char* target, uint32_t mode);
  uint32_t GetMuxProgress(float* progress);
  uint32_t PauseMux(uint32_t flag);
  uint32_t StopMux(uint32_t mode);
  uint32_t SetPicPara(const KST_PIC_PARA* param);
  uint32_t InputPicPath(const char* path);

  CSliceTrack* Track(uint32_t kind) { return kind >= 1 && kind <= 4 ? tracks_[kind - 1].get() : nullptr; }
  CFramePool* Pool(int index) { return pools_[index].get(); }
  CPreviewDecoder* Decoder() { return decoder_.get(); }
  const KstOutputFormat& OutputFormat() const { return format_; }

 private:
  uint32_t Probe(const char* path, GRV_MEDIA_INFOR* media);
  // True for a probed file that the video file session plays: MP4 files,
  // program and transport streams of MPEG-1/2 video, and AVI files of
  // MPEG-4 Part 2 or MJPEG video.
  static bool PlaysAsVideoFile(const GRV_MEDIA_INFOR& media);
  uint32_t InsertVideo(int32_t position, const KST_VIDEO_SLICE_INFOR* v);
  uint32_t InsertMusic(int32_t position, const KST_MUSIC_SLICE_INFOR* m);
  uint32_t InsertText(int32_t position, const KST_TEXT_SLICE_INFOR* t);
  uint32_t InsertPicture(int32_t position, const KST_PICTURE_SLICE_INFOR* p);
  void TakeTextStyle(const KST_TEXT_SLICE_INFOR* t, KstSliceEntry* source);
  // An export runs, or is paused (the worker paused too).
  bool ExportActive() const;
  uint32_t SetCover(uint32_t enable, const char* path);
  uint32_t SetClip(std::string* clip, uint32_t enable, const char* path);
  uint32_t StartExport(const char* target);
  uint32_t StartPictureClip(const char* target);
  uint32_t ScaleWorkPicture(uint16_t width, uint16_t height);
  void FreePlaybackBuffers();
  bool VideoTrackEmpty() { return !tracks_[0] || tracks_[0]->GetCount() == 0; }

  GRV_HANDLE grv_ = nullptr;
  // Made by Init, freed by Teardown in its own order.
  KstUnique<CSliceTrack> tracks_[4];
  KstUnique<CSnapshotter> snapshotter_;
  KstUnique<CPreviewDecoder> decoder_;
  KstUnique<CComposer> composer_;
  KstUnique<CPreviewOutput> output_;
  KstUnique<CExportWorker> exporter_;
  KstUnique<CPictureClipMaker> clipMaker_;
  KstUnique<CSliceFileCache> fileCache_;
  KstUnique<CFramePool> pools_[kPoolCount];
  std::atomic<uint32_t> state_{kKstConstructed};
  uint32_t seekTarget_ = 0;
  // The place of the preview: slice number, time in that slice and timeline
  // time, as last read or sought to.
  uint32_t currentSlice_ = 0, currentSliceTime_ = 0, currentTime_ = 0;
  // Keeps the place of timeline time `time` in the track as it stands.
  void RememberPlace(uint32_t time);
  // Reads the place the preview shows now (a seek's target while its picture
  // is still on the way) into the remembered place; nothing when stopped.
  void RefreshPlace();
  KstOutputFormat format_{};
  // Cover picture (output size, Y, V, U) and opening and closing clips.
  std::vector<uint8_t> cover_;
  std::string opening_, closing_;
  std::mutex clipMakerLock_;  // keeps the lock-free stop apart from a picture in progress
  // Raised by a stop that finds a pictures-to-clip call running: the running
  // encode sees it per frame, and the call that holds the lock ends the job.
  std::atomic<bool> clipCancel_{false};
  CKstSignal clipCancelSignal_;  // wakes the running encode's wait for its end
  bool DropCancelledClip();
  // The frame copied for GetJPEG (planes Y, U, V) and the handle that scales it.
  uint8_t* jpegPicture_ = nullptr;
  uint32_t jpegPictureSize_ = 0;
  MPROC_CONTEXT* mproc_ = nullptr;
};

#endif  // KESTRIN_EDIT_ENGINE_H
