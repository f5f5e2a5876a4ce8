// The compose stage's sound: the clip-audio thread (decoded clip sound to
// mono at the output rate, at the slice's volume, into the stream buffer) and
// the mix thread (1280-byte blocks of clip sound mixed with the music slices'
// PCM files, faded out before their end on the sound's own clock,
// time-stamped).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "composer.h"
#include "play_state.h"
#include "kst_memory.h"

using namespace kstcompose;

namespace {

constexpr uint32_t kStreamFull = 0x80000002u;
// The volume processor takes 128 to 1152 samples a call.
constexpr uint32_t kMaxVolumeBytes = 2304;

MPROC_AUDIO MonoBlock(uint8_t* data, uint32_t length, uint32_t rate, uint32_t bits) {
  MPROC_AUDIO a{};
  a.data = data;
  a.length = static_cast<int32_t>(length);
  a.sampleRate = static_cast<int32_t>(rate);
  a.channels = 1;
  a.bitsPerSample = static_cast<int32_t>(bits);
  return a;
}

// Fades the music of a block out toward end (ms): sample by sample, on the
// block's own time, so the fade starts at its time and moves without steps.
void FadeOut(uint8_t* data, uint32_t bytes, double blockMs, uint32_t rate, uint32_t end) {
  const double left = static_cast<double>(end) - blockMs;
  if (left >= 5000.0 || rate == 0) return;
  int16_t* s = reinterpret_cast<int16_t*>(data);
  const double msPerSample = 1000.0 / rate;
  for (uint32_t i = 0; i < bytes / 2; ++i) {
    const double g = MusicFadeGain(left - i * msPerSample);
    s[i] = static_cast<int16_t>(lrint(s[i] * g));
  }
}

}  // namespace

// 128 leaves the block, 0 silences it, anything else goes through the
// volume processor; a block longer than the processor takes goes in equal
// pieces.
bool CComposer::ApplyLevel(MPROC_CONTEXT* handle, uint32_t level, uint8_t* data, uint32_t length, uint32_t bits) {
  level &= 0xFF;
  if (level == 128) return true;
  if (level == 0) {
    std::memset(data, 0, length);
    return true;
  }
  const uint32_t pieces = (length + kMaxVolumeBytes - 1) / kMaxVolumeBytes;
  const uint32_t piece = pieces > 1 ? (length / pieces) & ~1u : length;
  for (uint32_t done = 0; done < length;) {
    const uint32_t n = length - done < 2 * piece ? length - done : piece;
    MPROC_AUDIO a = MonoBlock(data + done, n, format_.sampleRate, bits);
    if (MPROC_AdjustVolume(handle, level, &a) != MPROC_OK) return false;
    done += n;
  }
  return true;
}

void CComposer::RunClipAudio() {
  bool pending = false;
  for (;;) {
    // Taken before the look at the state, the pool and the stream buffer:
    // what changes after it ends the wait.
    const uint64_t mark = audioWake_.Mark();
    const uint32_t s = state_.load();
    if (s == kKstIdle) break;
    if (s == kKstConstructed) {
      audioWake_.WaitFrom(mark);
      continue;
    }
    if (s == kKstStopped || audioActive_ == 0) {
      pending = false;
      audioWake_.WaitFrom(mark);
      continue;
    }
    CFramePool* pool = wiring_.decodedAudio;
    if (pending) {
      FrameSlot* slot = pool->GetReadableSlot();
      if (slot && stream_->Write(slot->data, slot->dataLength) == kStreamFull) {
        audioWake_.WaitFrom(mark);
        continue;
      }
      if (slot) pool->ReleaseSlot();
      pending = false;
      mixWake_.Notify();
      continue;
    }
    FrameSlot* slot = pool ? pool->GetReadableSlot() : nullptr;
    if (!slot) {
      audioWake_.WaitFrom(mark);
      continue;
    }
    KstFrameHeader* h = slot->header;
    if (KstIsEnd(h)) {
      // No more clip sound in this run: the mix ends once it has used the
      // stream buffer up.
      pool->ReleaseSlot();
      clipEnded_ = true;
      mixWake_.Notify();
      continue;
    }
    if (freshConverter_.exchange(false)) {
      // The converter (and the volume's gain) of the run before go with it.
      MPROC_CONTEXT* fresh = nullptr;
      if (MPROC_Create(&fresh) == MPROC_OK && fresh) {
        MPROC_Destroy(clipAudio_);
        clipAudio_ = fresh;
      }
    }
    MPROC_AUDIO a{};
    bool ok = h != nullptr;
    if (ok) {
      a.data = slot->data;
      a.length = static_cast<int32_t>(slot->dataLength);
      a.sampleRate = static_cast<int32_t>(h->rate.sampleRate);
      a.channels = h->width;
      a.bitsPerSample = h->height;
      ok = MPROC_ConvertAudio(clipAudio_, 1, format_.sampleRate, &a) == MPROC_OK && a.length > 0;
    }
    if (ok) {
      slot->dataLength = static_cast<uint32_t>(a.length);
      h->width = 1;
      h->rate.sampleRate = static_cast<uint32_t>(a.sampleRate);
      ok = ApplyLevel(clipAudio_, h->extra.volume, slot->data, slot->dataLength, h->height);
    }
    if (!ok) {
      // A block that cannot be converted is dropped.
      pool->ReleaseSlot();
      continue;
    }
    if (stream_->Write(slot->data, slot->dataLength) == kStreamFull) {
      pending = true;
      audioWake_.WaitFrom(mark);
      continue;
    }
    pool->ReleaseSlot();
    mixWake_.Notify();
  }
}

void CComposer::RunMix() {
  bool flushed = false;
  for (;;) {
    const uint64_t mark = mixWake_.Mark();
    const uint32_t s = state_.load();
    if (s == kKstIdle) break;
    if (s == kKstConstructed || s == kKstPaused) {
      mixWake_.WaitFrom(mark);
      continue;
    }
    if (s == kKstStopped || audioActive_ == 0) {
      // Emptied once on the way in: emptying wakes this thread again.
      if (!flushed) {
        if (wiring_.decodedAudio) wiring_.decodedAudio->Reset();
        if (wiring_.mixedAudio) wiring_.mixedAudio->Reset();
        // The sound clock starts again with the first block after this (a
        // seek's target), not where the blocks emptied out had got to.
        {
          std::lock_guard<std::mutex> hold(mixLock_);
          audioClock_ = -1.0;
        }
        flushed = true;
      }
      mixBusy_ = 0;
      parked_.Notify();
      mixWake_.WaitFrom(mark);
      continue;
    }
    flushed = false;
    mixBusy_ = 1;
    bool mixed;
    {
      std::lock_guard<std::mutex> hold(mixLock_);
      mixed = MixOne(s);
    }
    if (!mixed) mixWake_.WaitFrom(mark);
  }
}

bool CComposer::MixOne(uint32_t s) {
  const uint32_t t = lastVideoTime_.load();
  if (t == 0xFFFFFFFF || mixEnded_) return false;
  FrameSlot* slot = wiring_.mixedAudio ? wiring_.mixedAudio->GetWritableSlot() : nullptr;
  if (!slot || !GrowSlotHeader(slot) || !GrowSlotData(slot, kKstMixBlock)) return false;
  slot->kind = 0;
  uint8_t* clip = nullptr;
  uint32_t available = 0;
  const bool read = stream_->Read(&clip, &available) == 0 && clip;
  bool haveClip = read && available >= kKstMixBlock;
  if (!haveClip && clipEnded_) {
    {
      // A last piece shorter than a block is left out, as the sound of a
      // slice ends on whole blocks.
      if (read && available > 0) stream_->Consume(available);
      // Every block of the run is out: the end follows them.
      KstFrameHeader* h = slot->header;
      std::memset(h, 0, sizeof(KstFrameHeader));
      h->valid = 1;
      h->mediaCode = kKstMediaAudio;
      h->marks = kKstMarkEnd;
      h->timelineTime = audioClock_ < 0.0 ? t : static_cast<uint32_t>(audioClock_);
      slot->headerLength = sizeof(KstFrameHeader);
      slot->dataLength = 0;
      slot->kind = 1;
      mixEnded_ = true;
      wiring_.mixedAudio->CommitSlot();
      return true;
    }
  }

  KstFrameHeader* h = slot->header;
  const uint32_t rate = format_.sampleRate;
  auto setBlockHeader = [&] {
    h->valid = 1;
    h->mediaCode = kKstMediaAudio;
    h->extra.volume = 128;
    h->width = 1;
    h->rate.sampleRate = rate;
    h->height = 16;
    slot->dataLength = kKstMixBlock;
    slot->headerLength = sizeof(KstFrameHeader);
  };

  // The block's time on the sound clock: the first block takes the time of
  // the run's first picture, where the run's sound starts too (not the
  // latest picture's: pictures are composed ahead of the sound, by more on
  // a busy machine), each next one follows the one before (stamped below).
  // The fade is reckoned on it: the picture time runs ahead of the sound.
  const double blockMs = static_cast<double>(kKstMixBlock) * 8000.0 / (static_cast<double>(rate) * 16.0);
  const uint32_t first = firstVideoTime_.load();
  const uint32_t firstTime = first != 0xFFFFFFFF ? first : t;
  const double blockTime = audioClock_ < 0.0 ? static_cast<double>(firstTime) : audioClock_ + blockMs;

  KstSliceRef entry;
  const bool haveMusic = ReadMusic(t, &entry) == KST_OK;
  if (haveMusic) {
    std::memcpy(slot->data, musicBuffer_, kKstMixBlock);
    setBlockHeader();
    if (entry->fade) {
      FadeOut(slot->data, kKstMixBlock, blockTime, rate, entry->position + entry->duration);
    } else if (wiring_.video) {
      FadeOut(slot->data, kKstMixBlock, blockTime, rate, wiring_.video->GetTotal());
    }
  }

  if (!haveClip && !haveMusic) return false;
  if (s == kKstExporting && !haveClip) {
    // The music never runs ahead of the clip sound in an export.
    std::lock_guard<std::mutex> hold(musicLock_);
    if (musicFile_ && musicRead_) {
      const int64_t back = -static_cast<int64_t>(musicRead_);
      Plat_SeekFile(musicFile_, static_cast<uint32_t>(back & 0xFFFFFFFF), static_cast<int32_t>(back >> 32), 1);
    }
    return false;
  }
  bool usedClip = false;
  if (haveClip && haveMusic) {
    MPROC_AUDIO first = MonoBlock(clip, kKstMixBlock, rate, 16);
    MPROC_AUDIO second = MonoBlock(slot->data, kKstMixBlock, rate, 16);
    usedClip = MPROC_MixAudio(mixer_, &first, &second) == MPROC_OK;
  } else if (haveClip) {
    std::memcpy(slot->data, clip, kKstMixBlock);
    setBlockHeader();
    usedClip = true;
  }
  if (usedClip) stream_->Consume(kKstMixBlock);
  if (usedClip) audioWake_.Notify();

  if (audioClock_ < 0.0) {
    audioClock_ = firstTime;
    h->timelineTime = firstTime;
  } else {
    audioClock_ = blockTime;
    h->timelineTime = h->outputTime = static_cast<uint32_t>(audioClock_);
    h->height = 16;
  }
  wiring_.mixedAudio->CommitSlot();
  return true;
}

uint32_t CComposer::ReadMusic(uint32_t time, KstSliceRef* found) {
  std::lock_guard<std::mutex> hold(musicLock_);
  if (!wiring_.music || !musicBuffer_ || !wiring_.music->FindByTime(found, time)) return KST_ERR_POSTPROC;
  const KstSliceEntry* e = found->get();
  musicNumber_ = e->number;
  if (!musicFile_ || openEntry_.get() != e || openPosition_ != e->position) {
    CloseMusicLocked();
    if (!e->tempPath || !e->tempPath[0]) return KST_ERR_POSTPROC;
    musicFile_ = Plat_OpenFile(e->tempPath, PLAT_FILE_READ);
    if (!musicFile_) return KST_ERR_POSTPROC;
    uint32_t offset = 0;
    const uint32_t seek = seekTarget_.load();
    if (seek != 0 && seek >= e->position) {
      offset = seek - e->position;
      seekTarget_ = 0;
    } else if (time > e->position) {
      offset = time - e->position;
    }
    const int64_t size = Plat_GetFileSize(musicFile_);
    const int64_t byte = MusicBytePosition(e->inPoint, offset, size < 0 ? 0 : size, e->fileLength);
    Plat_SeekFile(musicFile_, static_cast<uint32_t>(byte & 0xFFFFFFFF), static_cast<int32_t>(byte >> 32), 0);
    wiring_.music->GetAt(&openEntry_, e->number);
    openPosition_ = e->position;
  }
  musicRead_ = Plat_ReadFile(musicFile_, kKstMixBlock, musicBuffer_);
  if (musicRead_ < kKstMixBlock) return KST_ERR_POSTPROC;
  // The temporary PCM files hold 16-bit samples.
  if (!ApplyLevel(music_, e->volume, musicBuffer_, musicRead_, 16)) return KST_ERR_POSTPROC;
  return KST_OK;
}
