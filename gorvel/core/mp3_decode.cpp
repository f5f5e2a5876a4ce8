#include "core/mp3_decode.h"

#include <cstring>
#include <new>

#include "core/audio_decoder.h"
#include "core/video_decoder.h"
#include "plat.h"

CMP3Decode::CMP3Decode() { Plat_InitLock(&sessionLock_); }

CMP3Decode::~CMP3Decode() {
  Stop();
  Plat_DeleteLock(&sessionLock_);
}

void CMP3Decode::Release() {
  delete[] path_;
  path_ = nullptr;
  delete splitter_;
  splitter_ = nullptr;
  if (decoder_) VDEC_Destroy(decoder_);
  decoder_ = nullptr;
  start_ = end_ = 0;
  callback_ = nullptr;
  user_ = nullptr;
  firstOpen_ = true;
}

int CMP3Decode::Stop() {
  PlatScopedLock lock(&sessionLock_);
  stop_ = 1;
  Release();
  return GRV_OK;
}

int CMP3Decode::Pause(int) { return GRV_ERR_NO_SESSION; }

int CMP3Decode::Open(const GRV_INPUT_PARAM* param) {
  Release();
  if (!param->path) return GRV_ERR_ARGUMENT;
  const size_t pathLength = strnlen(param->path, GRV_MAX_PATH + 1);
  if (pathLength > GRV_MAX_PATH) return GRV_ERR_ARGUMENT;
  path_ = new (std::nothrow) char[GRV_MAX_PATH + 1];
  splitter_ = new (std::nothrow) MP3Splitter;
  // Whole frames, one per call: each call's PCM is the sound of the frame it
  // was given.
  if (!path_ || !splitter_ || ADEC_Create(ADEC_CODEC_MPA, &decoder_) != ADEC_OK ||
      ADEC_Open(decoder_, 0) != ADEC_OK) {
    Release();
    return GRV_ERR_RESOURCE;
  }
  std::memcpy(path_, param->path, pathLength + 1);
  start_ = param->start;
  end_ = param->end;
  callback_ = param->callback;
  user_ = param->user;
  GRV_INPUT_PARAM own = *param;
  own.path = path_;
  const int r = splitter_->Open(&own);
  if (r != GRV_OK) Release();
  return r;
}

void CMP3Decode::Deliver(GRV_FRAME_INFOR* record, const uint8_t* pcm, int length) {
  if (!callback_) return;
  void* data = const_cast<uint8_t*>(pcm);
  callback_(record, &data, &length, user_);
}

namespace {

// Cuts a decoded frame (number `frame` of the stream) to the samples inside
// the window; false when none are.
bool KeepSound(const MP3_SOUND_WINDOW& window, uint32_t frame, ADEC_OUTPUT* output) {
  const uint64_t bytesPerSample = 2 * static_cast<uint64_t>(output->channels > 0 ? output->channels : 1);
  const uint64_t count = static_cast<uint64_t>(output->pcmLength) / bytesPerSample;
  const uint64_t first = uint64_t{frame} * window.samplesPerFrame, last = first + count;
  const uint64_t from = first > window.first ? first : window.first;
  const uint64_t to = last < window.end ? last : window.end;
  if (to <= from) return false;
  output->pcm += (from - first) * bytesPerSample;
  output->pcmLength = static_cast<int32_t>((to - from) * bytesPerSample);
  return true;
}

}  // namespace

int CMP3Decode::InputParam(const GRV_INPUT_PARAM* param) {
  if (!param) return GRV_ERR_ARGUMENT;
  if (firstOpen_) {
    const int r = Open(param);
    if (r != GRV_OK) return r;
    firstOpen_ = false;
  }
  if (!splitter_ || !decoder_) return GRV_ERR_NO_SESSION;
  stop_ = 0;

  // A decoded frame waits for the next read, which tells whether the file
  // ends after it (then it is the last). Frames before the start only fill
  // the decoder's memory of the frames before.
  GRV_FRAME_INFOR pending{};
  ADEC_OUTPUT pendingPcm{};
  bool havePending = false;
  // The samples the encoder put before and after the sound are left out, as
  // the tag of the frame describing the stream names them.
  MP3_SOUND_WINDOW window{};
  const bool haveWindow = splitter_->SoundWindow(&window);
  // A run that hands nothing out says why: no frame of sound in the range,
  // or none that decodes.
  uint32_t frames = 0, decoded = 0, delivered = 0;
  for (;;) {
    GRV_FRAME_INFOR record{};
    uint8_t* data = nullptr;
    int length = 0;
    const int r = splitter_->ReadFrame(&record, &data, &length);
    // Frames that begin past the window hold only the encoder's padding: the
    // sound has ended.
    const bool padding =
        haveWindow && uint64_t{splitter_->FrameNumber()} * window.samplesPerFrame >= window.end;
    if (r != GRV_OK || length == 0 || padding) {
      if (havePending) {
        pending.last = 1;
        Deliver(&pending, pendingPcm.pcm, pendingPcm.pcmLength);
        ++delivered;
      }
      break;
    }
    if (havePending) {
      havePending = false;
      Deliver(&pending, pendingPcm.pcm, pendingPcm.pcmLength);
      ++delivered;
      // A callback may have stopped the session; then nothing is left.
      if (stop_ || !splitter_) break;
    }
    ++frames;
    const ADEC_INPUT input{data, length};
    ADEC_OUTPUT output{};
    if (ADEC_Decode(decoder_, &input, &output) != ADEC_OK || output.pcmLength <= 0) continue;
    ++decoded;
    if (record.time < start_) continue;
    record.width = static_cast<uint16_t>(output.channels);
    record.rate.sampleRate = static_cast<uint32_t>(output.sampleRate);
    // A frame that holds only the encoder's delay has no sound to hand out.
    if (haveWindow && !KeepSound(window, splitter_->FrameNumber(), &output)) {
      if (record.last) break;
      continue;
    }
    if (record.last) {
      Deliver(&record, output.pcm, output.pcmLength);
      ++delivered;
      break;
    }
    pending = record;
    pendingPcm = output;
    havePending = true;
  }
  Stop();
  if (delivered > 0) return GRV_OK;
  return frames > 0 && decoded == 0 ? GRV_ERR_DECODER : GRV_ERR_FILE;
}

int NewMp3FileSession(VT_GORVEL_NAMESPACE::IDecoder** out) {
  *out = new (std::nothrow) CMP3Decode;
  return *out ? GRV_OK : GRV_ERR_FAILED;
}
