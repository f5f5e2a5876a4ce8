// The stages of the preview and export pipeline and what each is wired to.
// Every stage implements the contract of stage.h; each lives in files of its
// own.
#ifndef KESTRIN_STAGES_H
#define KESTRIN_STAGES_H

#include <cstdint>

#include "frame_pool.h"
#include "slice_track.h"
#include "snapshot.h"
#include "stage.h"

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

// The stages built in files of their own.
#include "preview_decoder.h"
#include "composer.h"
#include "file_cache.h"
#include "export_worker.h"
#include "picture_clip.h"
#include "preview_output.h"

#endif  // KESTRIN_STAGES_H
