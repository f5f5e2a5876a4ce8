// Slice editing: interface records to slice entries and back, probing of the
// source files, and the output format that follows the video and music slices.
#include <cstring>

#include "edit_engine.h"
#include "formats/picture_turn.h"
#include "gorvel.h"
#include "preview_decoder.h"  // KstOwnRate

namespace {

// The probe's codes of MPEG-1/2 video, MPEG-4 Part 2 video, MJPEG, H.265 and SVAC.
constexpr uint32_t kMpeg2Codec = 2;
constexpr uint32_t kHevcCodec = 5;
constexpr uint32_t kSvacCodec = 6;
constexpr uint32_t kMpeg4Codec = 3;
constexpr uint32_t kMjpegCodec = 4;

bool AcceptedFrameRate(float rate) {
  for (float r : {10.0f, 15.0f, 25.0f, 30.0f, 50.0f, 60.0f, 120.0f, 240.0f}) {
    if (rate == r) return true;
  }
  return false;
}

bool AcceptedSampleRate(uint32_t rate) {
  return rate == 8000 || rate == 16000 || rate == 32000 || rate == 44100 || rate == 48000;
}

// A speed of 0 means 1.0; a slice plays above a tenth of its speed and up to
// twice its speed (the fastest the edit tool bar offers: the decode stage takes
// every second picture of a doubled rate and fills the sound with silence).
bool TakeSpeed(float given, float* speed) {
  *speed = given == 0.0f ? 1.0f : given;
  return *speed > 0.1f && *speed <= 2.0f;
}

// A slice keeps at most KST_MAX_PATH bytes of path: a longer one is refused
// before the file is looked at.
bool PathTooLong(const char* path) { return path && strnlen(path, KST_MAX_PATH + 1) > KST_MAX_PATH; }

bool BeyondFile(uint32_t inPoint, uint32_t duration, uint32_t fileLength) {
  return inPoint > fileLength || static_cast<uint64_t>(inPoint) + duration > fileLength;
}

// Copies an entry's path into a caller's buffer when the buffer's capacity
// (at most 1024) holds it with its terminator.
void CopyPath(const char* path, char* buffer, uint32_t capacity) {
  if (!buffer || !path || capacity > kKstMaxPath) return;
  const size_t length = std::strlen(path);
  if (length >= capacity) return;
  std::memset(buffer, 0, capacity);
  std::memcpy(buffer, path, length);
}

// What video and music slices read back alike: the path, the file's length,
// the place on the timeline and in the file, the duration and the volume.
template <typename Record>
void ReadBackFileSlice(const KstSliceEntry* e, Record* r) {
  CopyPath(e->path, r->path, r->pathLength);
  r->fileLength = e->fileLength;
  r->start = e->position;
  r->inPoint = e->inPoint;
  r->duration = e->duration;
  r->volume = e->volume;
  r->pathLength = e->path ? static_cast<uint32_t>(std::strlen(e->path)) : 0;
}

// The look of a subtitle text, kept alike by the interface's style record
// and the slice entry (the record's 32-bit fields keep their low byte).
template <typename From, typename To>
void CopyTextLook(const From& from, To* to) {
  to->x = from.x;
  to->y = from.y;
  to->opacity = static_cast<decltype(to->opacity)>(from.opacity);
  to->font = static_cast<decltype(to->font)>(from.font);
  to->colour = static_cast<decltype(to->colour)>(from.colour);
  to->effect = static_cast<decltype(to->effect)>(from.effect);
}

}  // namespace

bool CEditEngine::PlaysAsVideoFile(const GRV_MEDIA_INFOR& media) {
  const uint32_t codec = media.videoCount > 0 ? media.video[0].codec : 0;
  switch (media.container) {
    case GRV_CONTAINER_MP4:
      return true;
    case GRV_CONTAINER_MPEG2_PS:
      return codec == kMpeg2Codec || codec == kSvacCodec;
    case GRV_CONTAINER_MPEG2_TS:
      return codec == kMpeg2Codec || codec == kHevcCodec;
    case GRV_CONTAINER_AVI:
      return codec == kMpeg4Codec || codec == kMjpegCodec;
    default:
      return false;
  }
}

uint32_t CEditEngine::Probe(const char* path, GRV_MEDIA_INFOR* media) {
  std::memset(media, 0, sizeof *media);
  if (GRV_GetSourceMediaInfor(grv_, path, media) != GRV_OK) return KST_ERR_SUPPORT;
  // The probe describes one sound stream for every program and transport
  // stream: for a stream without sound that entry has neither codec nor
  // sample rate. Such a clip is silent, as an MP4 file without sound is.
  if (media->audioCount == 1 && media->audio[0].codec == 0 && media->audio[0].sampleRate == 0) media->audioCount = 0;
  // A video stream that Gorvel's session does not decode neither previews nor exports.
  return media->videoCount > 0 && (media->video[0].reserved1 & GRV_VIDEO_NOT_DECODED) ? KST_ERR_SUPPORT : KST_OK;
}

uint32_t CEditEngine::GetSourceMediaInfor(const char* path, KST_MEDIA_INFOR* info) {
  if (!path || !info) return KST_ERR_PARAMETER;
  if (!grv_) return KST_ERR_CALLORDER;
  GRV_MEDIA_INFOR media;
  if (Probe(path, &media) != KST_OK) return KST_ERR_SUPPORT;
  // Program and transport streams of MPEG-1/2 video (H.265 in transport
  // streams, SVAC in program streams too) and AVI files play
  // through the video file session as MP4 files do.
  info->container = PlaysAsVideoFile(media) ? KST_MEDIA_VIDEO_FILE : media.container;
  info->audioCount = media.audioCount;
  for (uint32_t i = 0; i < media.audioCount && i < 8; ++i) {
    const GRV_AUDIO_STREAM_INFOR& a = media.audio[i];
    KST_AUDIO_STREAM_INFOR& o = info->audio[i];
    o.codec = a.codec;
    o.present = a.present;
    o.channels = a.channels;
    o.bitsPerSample = a.bitsPerSample;
    o.sampleRate = a.sampleRate;
    o.bitRate = a.bitRate;
    if (!AcceptedSampleRate(a.sampleRate)) return KST_ERR_SUPPORT;
    info->duration = a.duration;
  }
  info->reserved = 0;
  info->videoCount = media.videoCount;
  for (uint32_t j = 0; j < media.videoCount && j < 8; ++j) {
    const GRV_VIDEO_STREAM_INFOR& v = media.video[j];
    KST_VIDEO_STREAM_INFOR& o = info->video[j];
    o.codec = v.codec;
    o.reserved1 = (v.reserved1 & GRV_VIDEO_CUT_SHORT ? KST_VIDEO_CUT_SHORT : 0u) |
                  (v.reserved1 & GRV_VIDEO_SOUND_NOT_DELIVERED ? KST_VIDEO_SOUND_NOT_HEARD : 0u);
    o.rotation = formats::NormalTurn(v.rotation);
    o.keyFrames = v.keyFrames;
    o.frameRate = v.frameRate;
    uint32_t shownWidth, shownHeight;
    formats::TurnedSize(o.rotation, v.width, v.height, &shownWidth, &shownHeight);
    o.width = static_cast<uint16_t>(shownWidth);
    o.height = static_cast<uint16_t>(shownHeight);
    info->duration = v.duration;
    if (!AcceptedFrameRate(v.frameRate)) return KST_ERR_SUPPORT;
  }
  const uint32_t c = info->container;
  return c == KST_MEDIA_VIDEO_FILE || c == KST_MEDIA_MP3 || c == KST_MEDIA_JPEG ? KST_OK : KST_ERR_SUPPORT;
}

uint32_t CEditEngine::InsertSlice(uint32_t track, int32_t position, const KST_SLICE_INFOR* slice) {
  if (!slice || slice->kind < 1 || slice->kind > 4) return KST_ERR_PARAMETER;
  switch (slice->kind) {
    case KST_SLICE_VIDEO:
      if (track != 0) return KST_ERR_PARAMETER;
      return InsertVideo(position, static_cast<const KST_VIDEO_SLICE_INFOR*>(slice->slice));
    case KST_SLICE_MUSIC:
      return InsertMusic(position, static_cast<const KST_MUSIC_SLICE_INFOR*>(slice->slice));
    case KST_SLICE_TEXT:
      return InsertText(position, static_cast<const KST_TEXT_SLICE_INFOR*>(slice->slice));
    default:
      return InsertPicture(position, static_cast<const KST_PICTURE_SLICE_INFOR*>(slice->slice));
  }
}

uint32_t CEditEngine::InsertVideo(int32_t position, const KST_VIDEO_SLICE_INFOR* v) {
  if (!grv_) return KST_ERR_CALLORDER;
  if (!v || !v->path || PathTooLong(v->path)) return KST_ERR_PARAMETER;
  KstSliceEntry s{};
  if (!TakeSpeed(v->speed, &s.speed)) return KST_ERR_PARAMETER;
  GRV_MEDIA_INFOR media;
  if (Probe(v->path, &media) != KST_OK) return KST_ERR_SUPPORT;
  const bool picture = media.container == GRV_CONTAINER_JPEG;
  if (!picture && !PlaysAsVideoFile(media)) return KST_ERR_SUPPORT;
  if (!picture && !AcceptedFrameRate(media.video[0].frameRate)) return KST_ERR_SUPPORT;
  s.path = v->path;
  s.inPoint = v->inPoint;
  s.duration = v->duration;
  s.volume = static_cast<uint8_t>(v->volume);
  s.transitionOut = static_cast<uint8_t>(v->transition);
  s.fileLength = media.video[0].duration;
  // The slice's size is the shown one: a clip turned a quarter for display
  // is placed and fitted like a clip made upright.
  s.rotation = static_cast<uint16_t>(formats::NormalTurn(media.video[0].rotation));
  uint32_t shownWidth, shownHeight;
  formats::TurnedSize(s.rotation, media.video[0].width, media.video[0].height, &shownWidth, &shownHeight);
  s.width = static_cast<uint16_t>(shownWidth);
  s.height = static_cast<uint16_t>(shownHeight);
  s.frameRate = static_cast<uint8_t>(media.video[0].frameRate);
  // JPEG-coded pictures (MJPEG) store full-range samples, as photos do.
  s.fullRange = !picture && media.video[0].codec == kMjpegCodec ? 1 : 0;
  if (!picture) s.ownRate = KstOwnRate(media.video[0].frames, media.video[0].duration, media.video[0].frameRate);
  if (media.audioCount) {
    s.hasAudio = 1;
    s.channels = static_cast<uint8_t>(media.audio[0].channels);
    s.audioRate = static_cast<uint16_t>(media.audio[0].sampleRate);
    // The session hands out 16-bit PCM whatever the file stores (an AVI
    // file's MPEG audio says 0 bits).
    s.audioBits = 16;
  }
  if (s.duration < kKstShortestTransitionSlice) s.transitionIn = s.transitionOut = 0;
  if (!picture && BeyondFile(s.inPoint, s.duration, s.fileLength)) return KST_ERR_PARAMETER;
  if (picture) s.isPicture = s.motion = 1;
  if (!tracks_[0]->Insert(s, position)) return KST_ERR_RESOURCE;
  if (uint32_t r = UpdateOutputFormat()) return r;

  // A slice put at or before the one being previewed, or close to the
  // previewed time, moves the picture under the preview: seek to where the
  // preview was.
  if (position < 1) return KST_OK;
  KstSliceEntry* added = nullptr;
  const uint32_t number = static_cast<uint32_t>(position) + 1;
  if (!tracks_[0]->GetAt(&added, number)) return KST_OK;
  const int64_t distance = static_cast<int64_t>(currentTime_) - added->position;
  if (currentSlice_ >= number || (distance > -1500 && distance < 1500)) {
    KST_PLAY_POSITION seek{};
    seek.mode = 1;
    seek.time = currentTime_;
    return SetPlayPosition(&seek);
  }
  return KST_OK;
}

uint32_t CEditEngine::InsertMusic(int32_t position, const KST_MUSIC_SLICE_INFOR* m) {
  if (!m || !m->path || PathTooLong(m->path)) return KST_ERR_PARAMETER;
  if (!grv_) return KST_ERR_CALLORDER;
  GRV_MEDIA_INFOR media;
  if (Probe(m->path, &media) != KST_OK) return KST_ERR_SUPPORT;
  KstSliceEntry s{};
  s.path = m->path;
  s.position = m->start;
  s.inPoint = m->inPoint;
  s.duration = m->duration;
  s.volume = static_cast<uint8_t>(m->volume);
  s.fade = static_cast<uint8_t>(m->fade);
  if (media.audioCount) {
    s.fileLength = media.audio[0].duration;
    s.audioRate = static_cast<uint16_t>(media.audio[0].sampleRate);
    s.audioBits = media.audio[0].bitsPerSample;
    s.channels = static_cast<uint8_t>(media.audio[0].channels);
  }
  if (BeyondFile(s.inPoint, s.duration, s.fileLength)) return KST_ERR_PARAMETER;
  // Music is played from a converted temporary file: without one the movie
  // would have no music.
  if (!fileCache_ || !fileCache_->CanStoreFiles()) return KST_ERR_RESOURCE;
  if (!tracks_[1]->Insert(s, position)) return KST_ERR_RESOURCE;
  if (uint32_t r = UpdateOutputFormat()) return r;
  // The file is written now (a full disk shows only here): a slice left without one is taken off again.
  return fileCache_->DropUnwrittenMusic();
}

void CEditEngine::TakeTextStyle(const KST_TEXT_SLICE_INFOR* t, KstSliceEntry* s) {
  const KST_TEXT_STYLE* style = t->style;
  s->position = t->start;
  s->duration = t->duration;
  s->text = style->text;
  s->textLength = style->length;
  s->maxWidth = style->maxWidth;
  s->kept = style->kept;
  CopyTextLook(*style, s);
  s->fontSize = style->fontSize;
  if (!composer_) return;
  const uint32_t fits = composer_->FitTextSize(s);
  s->fontSize = static_cast<uint16_t>(fits < style->fontSize ? fits : style->fontSize);
}

uint32_t CEditEngine::InsertText(int32_t position, const KST_TEXT_SLICE_INFOR* t) {
  if (!t || !t->style || !t->style->text || t->style->length > kKstMaxText) return KST_ERR_PARAMETER;
  KstSliceEntry s{};
  TakeTextStyle(t, &s);
  return tracks_[2]->Insert(s, position) ? KST_OK : KST_ERR_RESOURCE;
}

uint32_t CEditEngine::InsertPicture(int32_t position, const KST_PICTURE_SLICE_INFOR* p) {
  if (!p || !p->path || PathTooLong(p->path)) return KST_ERR_PARAMETER;
  if (!grv_) return KST_ERR_CALLORDER;
  GRV_MEDIA_INFOR media;
  if (Probe(p->path, &media) != KST_OK || media.container != GRV_CONTAINER_JPEG) return KST_ERR_SUPPORT;
  KstSliceEntry s{};
  s.path = p->path;
  s.position = p->start;
  s.duration = p->duration;
  s.option1 = p->options[0];
  s.option2 = p->options[1];
  s.option3 = p->options[2];
  s.option4 = p->options[3];
  s.width = media.video[0].width;
  s.height = media.video[0].height;
  char tempPath[kKstTempPathSize] = {};
  const uint32_t converted = fileCache_ ? fileCache_->ConvertPicture(p->path, tempPath) : KST_ERR_SUPPORT;
  if (converted == KST_ERR_RESOURCE) return KST_ERR_RESOURCE;  // its temporary file cannot be written
  if (converted != 0 || !tempPath[0]) return KST_ERR_SUPPORT;
  s.tempPath = tempPath;
  return tracks_[3]->Insert(s, position) ? KST_OK : KST_ERR_RESOURCE;
}

uint32_t CEditEngine::GetSliceCount(uint32_t track, uint32_t kind) {
  if (kind < 1 || kind > 4 || (kind == KST_SLICE_VIDEO && track != 0) || !tracks_[kind - 1]) {
    return KST_ERR_PARAMETER;
  }
  return tracks_[kind - 1]->GetCount();
}

uint32_t CEditEngine::GetSliceInfor(uint32_t track, int32_t position, KST_SLICE_INFOR* slice) {
  if (!slice || slice->kind < 1 || slice->kind > 4) return KST_ERR_PARAMETER;
  if (slice->kind == KST_SLICE_VIDEO && track != 0) return KST_ERR_PARAMETER;
  CSliceTrack* t = tracks_[slice->kind - 1].get();
  if (!t) return KST_ERR_PARAMETER;
  KstSliceEntry* e = nullptr;
  if (!t->GetAt(&e, static_cast<uint32_t>(position) + 1) || !slice->slice) return KST_ERR_FAIL;
  switch (slice->kind) {
    case KST_SLICE_VIDEO: {
      auto* v = static_cast<KST_VIDEO_SLICE_INFOR*>(slice->slice);
      ReadBackFileSlice(e, v);
      // The duration as it was given, so that a record read back and written
      // back changes nothing; start is where the slice's own pictures begin
      // (a dissolve into it shows its first second before that).
      v->duration = e->fullDuration;
      v->speed = e->speed;
      v->transition = e->transitionOut;
      break;
    }
    case KST_SLICE_MUSIC: {
      auto* m = static_cast<KST_MUSIC_SLICE_INFOR*>(slice->slice);
      ReadBackFileSlice(e, m);
      m->fade = e->fade;
      break;
    }
    case KST_SLICE_TEXT: {
      auto* x = static_cast<KST_TEXT_SLICE_INFOR*>(slice->slice);
      x->start = e->position;
      x->duration = e->duration;
      KST_TEXT_STYLE* style = x->style;
      if (!style) return KST_ERR_FAIL;
      if (style->text && e->textLength <= style->length) {
        std::memset(style->text, 0, style->length);
        std::memcpy(style->text, e->text, e->textLength);
      }
      style->fontSize = e->fontSize;
      CopyTextLook(*e, style);
      break;
    }
    default: {
      auto* p = static_cast<KST_PICTURE_SLICE_INFOR*>(slice->slice);
      CopyPath(e->path, p->path, p->pathLength);
      p->start = e->position;
      p->duration = e->duration;
      p->options[0] = static_cast<uint8_t>(e->option1);
      p->options[1] = static_cast<uint8_t>(e->option2);
      p->options[2] = e->option3;
      p->options[3] = e->option4;
      break;
    }
  }
  return KST_OK;
}

uint32_t CEditEngine::ModifySlice(uint32_t track, int32_t position, const KST_SLICE_INFOR* slice) {
  if (!slice || slice->kind < 1 || slice->kind > 4) return KST_ERR_PARAMETER;
  if (slice->kind == KST_SLICE_VIDEO && track != 0) return KST_ERR_PARAMETER;
  CSliceTrack* t = tracks_[slice->kind - 1].get();
  const uint32_t number = static_cast<uint32_t>(position) + 1;
  if (!t || number < 1 || number > t->GetCount()) return KST_ERR_PARAMETER;
  KstSliceEntry s{};
  uint32_t flags = 0;
  switch (slice->kind) {
    case KST_SLICE_VIDEO: {
      auto* v = static_cast<const KST_VIDEO_SLICE_INFOR*>(slice->slice);
      KstSliceEntry* e = nullptr;
      if (!v || !t->GetAt(&e, number)) return KST_ERR_PARAMETER;
      // The range must lie in the file, as for an insert (a picture takes any).
      if (!e->isPicture && BeyondFile(v->inPoint, v->duration, e->fileLength)) return KST_ERR_PARAMETER;
      s.duration = v->duration;
      s.position = e->position;
      const bool speedOk = TakeSpeed(v->speed, &s.speed);
      s.volume = static_cast<uint8_t>(v->volume);
      s.transitionOut = static_cast<uint8_t>(v->transition);
      s.inPoint = v->inPoint;
      s.motion = v->motion;
      if (s.duration < kKstShortestTransitionSlice) s.transitionIn = s.transitionOut = 0;
      if (!speedOk) return KST_ERR_PARAMETER;
      // A speed change puts the decode stage's clocks at the preview's place:
      // the place now, in the track as it was, not one read before a later
      // seek (its pictures would be stamped with the times of another part
      // of the timeline, and the preview would wait for its clock to get
      // there).
      if (s.speed != e->speed) RefreshPlace();
      if (!t->Modify(s, number, &flags)) return KST_ERR_FAIL;
      if (flags == 256 && s.speed != 1.0f) {
        // The sound of the slice now playing changes its pace.
        pools_[kDecodedAudio]->Reset();
        pools_[kMixedAudio]->Reset();
        composer_->ResetStreamBuffer();
      }
      if (flags == 256 || flags == 4096) {
        decoder_->SetClocks(currentSlice_, currentSliceTime_);
        seekTarget_ = 0;
      }
      break;
    }
    case KST_SLICE_MUSIC: {
      auto* m = static_cast<const KST_MUSIC_SLICE_INFOR*>(slice->slice);
      KstSliceEntry* e = nullptr;
      if (!m || !t->GetAt(&e, number) || BeyondFile(m->inPoint, m->duration, e->fileLength)) return KST_ERR_PARAMETER;
      s.position = m->start;
      s.inPoint = m->inPoint;
      s.duration = m->duration;
      s.volume = static_cast<uint8_t>(m->volume);
      s.fade = static_cast<uint8_t>(m->fade);
      if (!t->Modify(s, number, &flags)) return KST_ERR_FAIL;
      if (flags == 16) pools_[kMixedAudio]->Reset();
      break;
    }
    case KST_SLICE_TEXT: {
      auto* x = static_cast<const KST_TEXT_SLICE_INFOR*>(slice->slice);
      if (!x || !x->style || x->style->length > kKstMaxText) return KST_ERR_PARAMETER;
      TakeTextStyle(x, &s);
      if (!t->Modify(s, number, &flags)) return KST_ERR_FAIL;
      break;
    }
    default: {
      auto* p = static_cast<const KST_PICTURE_SLICE_INFOR*>(slice->slice);
      if (!p) return KST_ERR_PARAMETER;
      s.position = p->start;
      s.duration = p->duration;
      s.option1 = p->options[0];
      s.option2 = p->options[1];
      s.option3 = p->options[2];
      s.option4 = p->options[3];
      if (!t->Modify(s, number, &flags)) return KST_ERR_FAIL;
      break;
    }
  }
  return UpdateOutputFormat();
}

uint32_t CEditEngine::DeleteSlice(uint32_t track, int32_t position, const uint32_t* kind) {
  if (!kind || track != 0 || *kind < 1 || *kind > 4) return KST_ERR_PARAMETER;
  CSliceTrack* t = tracks_[*kind - 1].get();
  const uint32_t number = static_cast<uint32_t>(position) + 1;
  if (!t || number < 1 || number > t->GetCount()) return KST_ERR_PARAMETER;
  KstSliceEntry* e = nullptr;
  if (*kind == KST_SLICE_VIDEO && t->GetAt(&e, number) && snapshotter_) snapshotter_->CancelFile(e->path);
  if (*kind == KST_SLICE_MUSIC && composer_) composer_->CloseMusicFile(number);
  if (!t->Delete(number)) return KST_ERR_FAIL;
  return UpdateOutputFormat();
}

uint32_t CEditEngine::UpdateOutputFormat() {
  if (!tracks_[0] || !tracks_[1]) return KST_ERR_PARAMETER;
  KstTrackFormat video{}, music{};
  tracks_[0]->GetFormat(&video);
  tracks_[1]->GetFormat(&music);
  KstOutputFormat f{video.width, video.height, video.sampleRate, video.bits};
  KstFitMovieSize(&f.width, &f.height);
  if (f.sampleRate == 0 || (music.sampleRate != 0 && music.sampleRate < f.sampleRate)) f.sampleRate = music.sampleRate;
  f.bits = 16;
  format_ = f;
  if (decoder_) decoder_->SetOutputFormat(f);
  if (composer_) composer_->SetOutputFormat(f);
  if (fileCache_) fileCache_->SetOutputFormat(f);
  // Every edit comes here: the decode stage looks at the track again (a
  // slice may have been given a dissolve).
  if (decoder_) decoder_->Wake();
  return KST_OK;
}
