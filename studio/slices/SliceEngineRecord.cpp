/*
 * Converts a SliceInfo to an engine record and back. The constructor zeroes the structures and
 * points the one for its kind at the shared buffer; FromSliceInfo and ApplyEdits both go through
 * Fill, which checks, copies the text and turns seconds into milliseconds. FitToFile trims a range
 * that rounding pushed past the file's end, so it belongs after Fill, which sets the duration
 * anew. ToSliceInfo reads the same structures back as whole seconds.
 */
#include "SliceEngineRecord.h"

#include <QByteArray>

#include <cstring>

namespace {

// Exact up to 4294967 s; a larger value wraps in 32 bits.
uint32_t ToMs(uint32_t seconds) { return seconds * 1000u; }
// The nearest whole second: a clip of 4999 ms is a 5-second clip.
uint32_t ToSeconds(uint32_t ms) { return static_cast<uint32_t>((uint64_t{ms} + 500u) / 1000u); }

// Ends a range of whole seconds that overshoots the file by less than a
// second (the file's length rounded up) at the file's end.
void FitRange(uint32_t inPoint, uint32_t* duration, uint32_t fileLength) {
  // Summed in 64 bits, so that a large in-point plus duration cannot wrap and look as if it ended
  // inside the file.
  const uint64_t end = uint64_t{inPoint} + *duration;
  // A file of 4600 ms reads as 5 s, so in-point 2000 with duration 3000 ends at 5000, 400 too far,
  // and the duration becomes 2600. A file length of 0 changes nothing, nor does an overshoot of
  // 1000 ms or more, which rounding cannot explain.
  if (fileLength == 0 || end <= fileLength || end - fileLength >= 1000u) return;
  *duration = inPoint < fileLength ? fileLength - inPoint : 0;
}

}  // namespace

uint32_t SliceEngineRecord::EngineKind(int32_t sliceType) {
  switch (sliceType) {
    case SliceInfo::kVideo: return KST_SLICE_VIDEO;
    case SliceInfo::kMusic: return KST_SLICE_MUSIC;
    case SliceInfo::kSubtitle: return KST_SLICE_TEXT;
    default: return 0;
  }
}

// Counts UTF-8 bytes, not characters: 173 characters of three bytes each (519) fit, 174 (522) do
// not. The strict comparison leaves room for the terminator.
bool SliceEngineRecord::TextFits(const QString& text) {
  return !text.isEmpty() && static_cast<size_t>(text.toUtf8().size()) < kTextBufferSize;
}

// The record holds pointers into this same object, which is why it cannot be copied. An unknown
// kind leaves the slice pointer null and IsValid false.
SliceEngineRecord::SliceEngineRecord(uint32_t kind) {
  std::memset(&video, 0, sizeof video);
  std::memset(&music, 0, sizeof music);
  std::memset(&text, 0, sizeof text);
  std::memset(&style, 0, sizeof style);
  std::memset(buffer, 0, sizeof buffer);
  record_.kind = (kind >= KST_SLICE_VIDEO && kind <= KST_SLICE_TEXT) ? kind : 0;
  record_.slice = nullptr;
  switch (record_.kind) {
    case KST_SLICE_VIDEO:
      video.path = buffer;
      video.pathLength = kTextBufferSize;
      record_.slice = &video;
      break;
    case KST_SLICE_MUSIC:
      music.path = buffer;
      music.pathLength = kTextBufferSize;
      record_.slice = &music;
      break;
    case KST_SLICE_TEXT:
      style.text = buffer;
      style.length = kTextBufferSize;
      text.style = &style;
      record_.slice = &text;
      break;
  }
}

bool SliceEngineRecord::FromSliceInfo(const SliceInfo& info) { return Fill(info, true); }

bool SliceEngineRecord::ApplyEdits(const SliceInfo& info) { return Fill(info, false); }

// Every check comes before the first write, so a refusal leaves the record untouched. Fresh only
// decides whether the file length and a video's start are zeroed or kept.
bool SliceEngineRecord::Fill(const SliceInfo& info, bool fresh) {
  if (!IsValid() || EngineKind(info.nSliceType) != record_.kind || !TextFits(info.strFilePath)) return false;
  const QByteArray bytes = info.strFilePath.toUtf8();
  // Clearing the whole buffer removes the tail of a longer earlier text and supplies the
  // terminator that ToSliceInfo looks for.
  std::memset(buffer, 0, sizeof buffer);
  std::memcpy(buffer, bytes.constData(), static_cast<size_t>(bytes.size()));
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  switch (record_.kind) {
    case KST_SLICE_VIDEO:
      video.path = buffer;
      video.pathLength = length;
      if (fresh) {
        video.fileLength = 0;
        video.start = 0;
      }
      video.inPoint = ToMs(info.nSliceBeginTime);
      video.duration = ToMs(info.nSliceTimeLen);
      video.volume = static_cast<uint32_t>(info.nVideoVolume);
      video.speed = info.fPlaySpeed;
      video.transition = info.nTransType;
      break;
    case KST_SLICE_MUSIC:
      music.path = buffer;
      music.pathLength = length;
      if (fresh) music.fileLength = 0;
      // Unlike a video's start, this is taken from info on a modify too.
      music.start = ToMs(info.nGlobalStartTime);
      music.inPoint = ToMs(info.nSliceBeginTime);
      music.duration = ToMs(info.nSliceTimeLen);
      music.volume = static_cast<uint32_t>(info.nAudioVolume);
      music.fade = info.bAudioLightOut ? 1u : 0u;
      break;
    case KST_SLICE_TEXT:
      text.start = ToMs(info.nGlobalStartTime);
      text.duration = ToMs(info.nSliceTimeLen);
      text.style = &style;
      style.text = buffer;
      // TextFits has limited the length to 519, so it fits 16 bits.
      style.length = static_cast<uint16_t>(length);
      style.fontSize = static_cast<uint16_t>(info.nSubtitleFontSize);
      style.x = static_cast<uint16_t>(info.nSubtitleXPercent);
      style.y = static_cast<uint16_t>(info.nSubtitleYPercent);
      style.opacity = 255;
      style.font = info.nSubtitleFontType;
      style.colour = 3;
      style.effect = info.nSubtitleEffect;
      break;
  }
  return true;
}

void SliceEngineRecord::FitToFile(uint32_t fileLengthMs) {
  if (record_.kind == KST_SLICE_VIDEO) FitRange(video.inPoint, &video.duration, fileLengthMs);
  if (record_.kind == KST_SLICE_MUSIC) FitRange(music.inPoint, &music.duration, fileLengthMs);
}

void SliceEngineRecord::ToSliceInfo(SliceInfo* info) const {
  if (!info || !IsValid()) return;
  // The length comes from the terminator, not from the record's length field, and the search stops
  // at the buffer's end if there is none.
  const QString stored = QString::fromUtf8(buffer, static_cast<int>(strnlen(buffer, sizeof buffer)));
  switch (record_.kind) {
    case KST_SLICE_VIDEO:
      info->nSliceType = SliceInfo::kVideo;
      info->strFilePath = stored;
      info->nFileTimeLen = ToSeconds(video.fileLength);
      info->nSliceBeginTime = ToSeconds(video.inPoint);
      info->nSliceTimeLen = ToSeconds(video.duration);
      info->fPlaySpeed = video.speed;
      info->nTransType = video.transition;
      info->nVideoVolume = static_cast<int32_t>(video.volume);
      info->nGlobalStartTime = ToSeconds(video.start);
      break;
    case KST_SLICE_MUSIC:
      info->nSliceType = SliceInfo::kMusic;
      info->strFilePath = stored;
      info->nFileTimeLen = ToSeconds(music.fileLength);
      info->nSliceBeginTime = ToSeconds(music.inPoint);
      info->nSliceTimeLen = ToSeconds(music.duration);
      info->nAudioVolume = static_cast<int32_t>(music.volume);
      info->bAudioLightOut = music.fade != 0;
      info->nGlobalStartTime = ToSeconds(music.start);
      break;
    case KST_SLICE_TEXT:
      info->nSliceType = SliceInfo::kSubtitle;
      info->strFilePath = stored;
      info->nSliceTimeLen = ToSeconds(text.duration);
      info->nGlobalStartTime = ToSeconds(text.start);
      info->nSubtitleEffect = style.effect;
      info->nSubtitleFontType = style.font;
      info->nSubtitleFontSize = style.fontSize;
      info->nSubtitleXPercent = style.x;
      info->nSubtitleYPercent = style.y;
      break;
  }
}
