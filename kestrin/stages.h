// The stages of the preview and export pipeline as the engine drives them:
// construction, Init with the pools, tracks and stages they are wired to (Init
// first releases what an earlier Init made), SetState with the play state,
// Release and destruction, and the few calls that the engine's editing and
// play-state operations make. Each stage lives in files of its own.
#ifndef KESTRIN_STAGES_H
#define KESTRIN_STAGES_H

#include <cstdint>

#include "frame_pool.h"
#include "slice_track.h"
#include "snapshot.h"

// Output format of preview and export: picture size and sound format.
struct KstOutputFormat {
  uint16_t width, height, sampleRate, bits;
};

class CPreviewDecoder;

// What each stage is wired to, in the order the engine hands it over.
struct KstDecoderWiring {
  CSliceTrack* video;
  CFramePool *decodedVideo, *decodedAudio, *nextSliceVideo;
};
struct KstComposerWiring {
  CFramePool *decodedVideo, *decodedAudio, *nextSliceVideo;
  CSliceTrack *video, *text, *music, *picture;
  CFramePool *composedVideo, *mixedAudio;
};
struct KstOutputWiring {
  CFramePool *composedVideo, *mixedAudio;
  CSliceTrack* video;
};
struct KstFileCacheWiring {
  CSliceTrack* music;
};

class CStage {
 public:
  virtual ~CStage() { Release(); }
  uint32_t SetState(uint32_t state) {
    state_ = state;
    return 0;
  }
  uint32_t Release() { return 0; }
  uint32_t State() const { return state_; }
  uint32_t SetOutputFormat(const KstOutputFormat& format) {
    format_ = format;
    return 0;
  }
  const KstOutputFormat& OutputFormat() const { return format_; }

 protected:
  uint32_t state_ = 0;
  KstOutputFormat format_{};
};

template <typename Wiring>
class CWiredStage : public CStage {
 public:
  uint32_t Init(const Wiring& wiring) {
    Release();
    wiring_ = wiring;
    return 0;
  }

 protected:
  Wiring wiring_{};
};

// The stages built in files of their own.
#include "preview_decoder.h"
#include "composer.h"
#include "file_cache.h"
#include "export_worker.h"
#include "picture_clip.h"
#include "preview_output.h"

#endif  // KESTRIN_STAGES_H
