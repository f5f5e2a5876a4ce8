// The preview decode stage's sound: the current slice's run's sound placed
// on the timeline (silence before sound that starts late, what lies outside
// the slice cut off), staged into blocks of one size for the decoded-audio
// pool, and the silence an export fills gaps with.
#include <algorithm>
#include <cmath>
#include <new>

#include "kst_memory.h"
#include "play_state.h"
#include "preview_decoder.h"
#include "preview_slice_facts.h"

using namespace kstpreview;

namespace {

constexpr uint32_t kSilenceBytes = 1280;

}  // namespace

int CPreviewDecoder::OnMainSound(const GRV_FRAME_INFOR& info, const uint8_t* data, uint32_t length) {
  {
    PlatScopedLock audio(&audioLock_);
    const SoundRun& run = soundRun_;
    if (stopping_ || !run.valid) return 0;
    // As for the pictures: the dissolve's second of a run handed over early
    // is dropped, and the slice covers its range up to its end.
    if (info.time < run.floor && !info.last) return 0;
    if (info.time < run.end && data && length > 0) AudioFrame(run.slice, run.base, info, data, length);
  }
  if (info.last) MarkSliceFinished();
  return 0;
}

void CPreviewDecoder::SetSoundRun(const KstSliceEntry* slice) {
  PlatScopedLock audio(&audioLock_);
  soundRun_ = SoundRun{};
  if (!slice) return;
  soundRun_.slice = *slice;
  // Only the slice's numbers are read; its buffers stay the track's.
  soundRun_.slice.path = soundRun_.slice.tempPath = soundRun_.slice.text = nullptr;
  soundRun_.slice.data = nullptr;
  soundRun_.slice.prev = soundRun_.slice.next = nullptr;
  soundRun_.base = sliceBase_;
  soundRun_.end = sliceEnd_;
  soundRun_.floor = runFloor_;
  soundRun_.valid = true;
}


void CPreviewDecoder::AudioFrame(const KstSliceEntry& slice, uint32_t sliceBase, const GRV_FRAME_INFOR& info,
                                 const uint8_t* data, uint32_t length) {
  if (SpeedOf(slice) != 1.0f) return;
  KstFrameHeader& h = audioHeader_;
  h = KstFrameHeader{};
  h.valid = 1;
  h.sliceNumber = slice.number;
  h.mediaCode = kKstMediaAudio;
  h.sourceTime = info.time;
  h.sliceTime = info.time - slice.inPoint;
  h.timelineTime = slice.position + (info.time > sliceBase ? info.time - sliceBase : 0);
  h.extra.volume = slice.volume;
  h.height = slice.audioBits;
  h.width = slice.channels ? slice.channels : info.width;
  h.rate.sampleRate = slice.audioRate;
  const uint32_t frameBytes = 2u * h.width;
  if (h.rate.sampleRate == 0 || frameBytes == 0 || h.height != 16) {
    PutStagedSound();
    audioClock_ = h.timelineTime;
    PutRetrying(wiring_.decodedAudio, data, length, h, true);
    return;
  }
  // The stages downstream play the blocks one after the other from the
  // run's start: the block goes where its time puts it on the timeline. A
  // gap before it (sound that starts after the pictures, or after the slice
  // before it ended its own) is silence; what lies before the sound played
  // so far (a frame that begins before the run's start) or past the slice's
  // end is cut off. Gaps and overlaps of a millisecond are the rounding of
  // the frames' times.
  const double msPerFrame = 1000.0 / h.rate.sampleRate;
  const double at = static_cast<double>(slice.position) + (static_cast<double>(info.time) - sliceBase);
  const double end = static_cast<double>(slice.position) + slice.duration;
  uint32_t frames = length / frameBytes, skip = 0;
  const int64_t sourceOffset = static_cast<int64_t>(sliceBase) - slice.position;
  if (at > audioClock_ + 1.0) {
    StageSound(h, nullptr, static_cast<uint32_t>(std::lround((std::min(at, end) - audioClock_) / msPerFrame)),
               sourceOffset);
  } else if (at < audioClock_ - 1.0) {
    skip = std::min<uint32_t>(frames, static_cast<uint32_t>(std::lround((audioClock_ - at) / msPerFrame)));
  }
  const double from = std::max(at, audioClock_);
  if (from >= end) return;
  frames = std::min<uint32_t>(frames - skip, static_cast<uint32_t>(std::lround((end - from) / msPerFrame)));
  if (frames == 0) return;
  audioClock_ = from;
  StageSound(h, data + skip * frameBytes, frames, sourceOffset);
}

void CPreviewDecoder::StageSound(const KstFrameHeader& format, const uint8_t* data, uint32_t frames,
                                 int64_t sourceOffset) {
  const uint32_t frameBytes = 2u * format.width;
  const double msPerFrame = 1000.0 / format.rate.sampleRate;
  const KstFrameHeader& s = stagedHeader_;
  if (!staged_.empty() && (s.width != format.width || s.rate.sampleRate != format.rate.sampleRate ||
                           s.extra.volume != format.extra.volume)) {
    PutStagedSound();
  }
  while (frames > 0) {
    if (staged_.empty()) {
      // The block's times are those of its first sample; made silence has
      // no source time.
      stagedHeader_ = format;
      stagedHeader_.timelineTime = static_cast<uint32_t>(audioClock_);
      const int64_t source = data ? static_cast<int64_t>(stagedHeader_.timelineTime) + sourceOffset : 0;
      stagedHeader_.sliceTime = data ? format.sliceTime + static_cast<uint32_t>(source - format.sourceTime) : 0;
      stagedHeader_.sourceTime = static_cast<uint32_t>(source);
    }
    const size_t held = staged_.size() / frameBytes;
    const uint32_t n = std::min<uint32_t>(frames, static_cast<uint32_t>(kSoundBlockFrames - held));
    try {
      if (data) {
        staged_.insert(staged_.end(), data, data + size_t{n} * frameBytes);
        data += size_t{n} * frameBytes;
      } else {
        staged_.resize(staged_.size() + size_t{n} * frameBytes, 0);
      }
    } catch (const std::bad_alloc&) {
      return;  // not staged: the sound goes on without it
    }
    frames -= n;
    audioClock_ += n * msPerFrame;
    if (staged_.size() / frameBytes == kSoundBlockFrames) PutStagedSound();
  }
}

void CPreviewDecoder::PutStagedSound() {
  if (staged_.empty()) return;
  PutRetrying(wiring_.decodedAudio, staged_.data(), static_cast<uint32_t>(staged_.size()), stagedHeader_, true);
  staged_.clear();
}

void CPreviewDecoder::FillSilence(const KstSliceEntry& slice) {
  if (slice.hasAudio && SpeedOf(slice) == 1.0f) return;
  PutStagedSound();
  if (!silence_) {
    silence_ = static_cast<uint8_t*>(KstAllocZeroed(kSilenceBytes));
    if (!silence_) return;
    silenceSize_ = kSilenceBytes;
  }
  if (audioClock_ >= videoClock_) return;
  const uint32_t rate = format_.sampleRate ? format_.sampleRate : 44100;
  const double block = kSilenceBytes * 8000.0 / (rate * 16.0);
  const uint32_t blocks = static_cast<uint32_t>((videoClock_ - audioClock_) / block);
  for (uint32_t i = 0; i < blocks; ++i) {
    KstFrameHeader& h = audioHeader_;
    h = KstFrameHeader{};
    h.valid = 1;
    h.sliceNumber = slice.number;
    h.mediaCode = kKstMediaAudio;
    h.timelineTime = static_cast<uint32_t>(audioClock_ + block);
    audioClock_ += block;
    h.height = 16;
    h.width = 1;
    h.rate.sampleRate = rate;
    PutRetrying(wiring_.decodedAudio, silence_, silenceSize_, h, false);
  }
}
