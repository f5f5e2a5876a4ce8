// MPEG audio decoding through libmad, inside one caller-owned block.
#include "mpa_decoder.h"

#include <mad.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "audio/src/codec_memory.h"

namespace {

// Everything libmad needs, laid out in the caller's block. libmad allocates
// the overlap buffer and the main-data reservoir on the first Layer III frame
// unless they are already set, and frees them only in its finish calls, which
// are never made: both point into the block. The tag word, the audio codecs'
// (codec_memory.h), fills the line before the stream state.
struct MpaState {
  static constexpr uint32_t kTag = audio::kTagMpaDecoder;
  alignas(64) uint32_t tag;
  mad_stream stream;
  alignas(64) mad_frame frame;
  alignas(64) mad_synth synth;
  alignas(64) mad_fixed_t overlap[2][32][18];
  alignas(64) unsigned char mainData[MAD_BUFFER_MDLEN];
};
static_assert(sizeof(MpaState) <= MPADEC_MEMORY_SIZE, "the decoder state fits the advertised block");

constexpr uint32_t kDitherSeed = 0xA8B9FF7Eu;

// The most main data a Layer III frame can take from the frames before it.
constexpr size_t kMaxReservoir = 511;

// libmad keeps of a Layer III frame's main data only as much as the header of
// the next frame asks for, reading that header behind the frame. When no
// header follows the frame in the input (the frame came alone, or last), it
// keeps nothing and the next frame cannot find its main data. Then the
// reservoir is rebuilt here as the last bytes of the main-data stream. For a
// frame that takes main data from earlier frames, libmad has gathered the
// frame's main data in its buffer: the part from earlier frames (the whole
// earlier reservoir, or, in builds that first drop what the frame does not
// need, main_data_begin bytes) followed by the frame's own area; where the
// area lies tells which. A frame that starts the stream afresh has only its
// own area. A frame that failed (decoded false) for want of earlier main
// data adds its area to what the reservoir held before it.
void KeepReservoir(MpaState* s, unsigned oldLength, bool decoded) {
  const unsigned char* next = s->stream.next_frame;
  const unsigned char* end = s->stream.bufend;
  if (end - next >= 4 && next[0] == 0xFF && (next[1] & 0xE6) == 0xE2) return;  // libmad saw the next header
  const mad_header& h = s->frame.header;
  const unsigned char* frame = s->stream.this_frame;
  const bool lsf = (h.flags & MAD_FLAG_LSF_EXT) != 0;
  const bool mono = h.mode == MAD_MODE_SINGLE_CHANNEL;
  const unsigned char* sideInfo = frame + 4 + ((h.flags & MAD_FLAG_PROTECTION) ? 2 : 0);
  const unsigned char* area = sideInfo + (lsf ? (mono ? 9 : 17) : (mono ? 17 : 32));
  if (area > next) return;
  const size_t areaLength = static_cast<size_t>(next - area);
  const unsigned mainDataBegin = lsf ? sideInfo[0] : (sideInfo[0] << 1) | (sideInfo[1] >> 7);
  unsigned char* reservoir = *s->stream.main_data;
  size_t keep;
  if (!decoded) {
    // The frame reached back further than the reservoir held, so libmad
    // decoded nothing of it and emptied the reservoir, leaving its bytes in
    // place. The main-data stream goes on: the old reservoir, then this
    // frame's area; the frames after it find their main data there.
    keep = std::min(kMaxReservoir, size_t{oldLength} + areaLength);
    if (keep <= areaLength) {
      std::memcpy(reservoir, next - keep, keep);
    } else {
      const size_t old = keep - areaLength;
      std::memmove(reservoir, reservoir + oldLength - old, old);
      std::memcpy(reservoir + old, area, areaLength);
    }
  } else if (mainDataBegin == 0) {
    keep = std::min(kMaxReservoir, areaLength);
    std::memcpy(reservoir, next - keep, keep);
  } else {
    size_t gathered = 0;
    for (size_t before : {size_t{mainDataBegin}, size_t{oldLength}}) {
      if (before + areaLength <= MAD_BUFFER_MDLEN && std::memcmp(reservoir + before, area, areaLength) == 0) {
        gathered = before + areaLength;
        break;
      }
    }
    if (gathered == 0) return;  // not laid out as expected: leave libmad's reservoir
    keep = std::min(kMaxReservoir, gathered);
    std::memmove(reservoir, reservoir + gathered - keep, keep);
  }
  s->stream.md_len = static_cast<unsigned>(keep);
}

// mad_frame_decode, but for the Layer II single-channel frames above
// 192 kbit/s, which libmad refuses: the format leaves them out, yet encoders
// write them (a mono stream at the usual 384 kbit/s). In a single-channel
// frame the bit rate only picks the allocation table, and above 80 kbit/s
// that depends on the sampling rate alone, so such a frame decodes as one of
// 192 kbit/s; its length, and where the next frame begins, come from its own
// header, which libmad has read before the rate is changed.
int DecodeNextFrame(MpaState* s) {
  mad_header& h = s->frame.header;
  if (mad_header_decode(&h, &s->stream) != 0) return -1;
  const unsigned long bitrate = h.bitrate;
  if (h.layer == MAD_LAYER_II && h.mode == MAD_MODE_SINGLE_CHANNEL &&
      !(h.flags & (MAD_FLAG_LSF_EXT | MAD_FLAG_FREEFORMAT)) && bitrate > 192000) {
    h.bitrate = 192000;
  }
  // The header is read (libmad marks it incomplete): the frame's audio data
  // is decoded from it.
  const int r = mad_frame_decode(&s->frame, &s->stream);
  h.bitrate = bitrate;
  return r;
}

}  // namespace

extern "C" {

int32_t MpaDec_GetMemSize(const AudioCodecParam*, CodecMemRecord* mem) {
  if (!mem) return AUDIO_ERR_NULL;
  mem->size = MPADEC_MEMORY_SIZE;
  mem->alignment = MPADEC_MEMORY_ALIGNMENT;
  return AUDIO_OK;
}

int32_t MpaDec_Create(const AudioCodecParam* param, const CodecMemRecord* mem, void** handle) {
  if (!param || !mem || !mem->base || !handle) return AUDIO_ERR_NULL;
  if (mem->size < MPADEC_MEMORY_SIZE) return AUDIO_ERR_EMPTY_INPUT;
  if (reinterpret_cast<uintptr_t>(mem->base) % 16 != 0) return AUDIO_ERR_MEMORY;
  std::memset(mem->base, 0, sizeof(MpaState));
  MpaState* s = new (mem->base) MpaState;
  mad_stream_init(&s->stream);
  mad_frame_init(&s->frame);
  mad_synth_init(&s->synth);
  s->stream.main_data = &s->mainData;
  s->frame.overlap = &s->overlap;
  *handle = audio::Tag(s);
  return AUDIO_OK;
}

int16_t MpaDec_ScaleSample(int32_t sample, uint32_t* seed) {
  const uint32_t r = *seed;
  *seed = r * 1664525u + 1013904223u;
  const int64_t v = int64_t{sample} + (*seed & 0x1FFF) - (r & 0x1FFF) + 0x1000;
  if (v >= 0x10000000) return 32767;
  if (v < -0x10000000) return -32768;
  return static_cast<int16_t>(v >> 13);
}

int32_t MpaDec_DecodeFrame(void* handle, AudioDecIo* io) {
  MpaState* s = audio::TaggedState<MpaState>(handle);
  if (!s) return AUDIO_ERR_HANDLE;
  if (!io || !io->input || !io->output) return AUDIO_ERR_NULL;
  io->consumed = 0;
  io->produced = 0;
  if (io->outputCapacity < MPADEC_MAX_OUTPUT_BYTES) return AUDIO_ERR_OUTPUT_SPACE;
  const unsigned long length = io->inputLength > 0 ? static_cast<unsigned long>(io->inputLength) : 0;
  mad_stream_buffer(&s->stream, io->input, length);
  s->stream.error = MAD_ERROR_NONE;

  auto consumedSoFar = [&]() {
    return s->stream.next_frame ? static_cast<int32_t>(s->stream.next_frame - io->input) : 0;
  };
  // Every failed attempt moves the stream on by at least one byte, so this
  // ends within the input.
  unsigned reservoir = s->stream.md_len;
  while (DecodeNextFrame(s) != 0) {
    io->consumed = consumedSoFar();
    if (!MAD_RECOVERABLE(s->stream.error)) {
      return s->stream.error == MAD_ERROR_BUFLEN ? MPADEC_NEED_MORE_INPUT : MPADEC_STREAM_ERROR;
    }
    if (s->stream.error == MAD_ERROR_BADDATAPTR && s->frame.header.layer == MAD_LAYER_III) {
      KeepReservoir(s, reservoir, false);
    }
    reservoir = s->stream.md_len;
  }

  const mad_header& h = s->frame.header;
  if (h.layer == MAD_LAYER_III) KeepReservoir(s, reservoir, true);
  const int channels = h.mode == MAD_MODE_SINGLE_CHANNEL ? 1 : 2;
  mad_synth_frame(&s->synth, &s->frame);
  const unsigned n = s->synth.pcm.length;  // at most 1152
  uint32_t seed = kDitherSeed;
  int16_t* out = io->output;
  for (unsigned i = 0; i < n; ++i) {
    *out++ = MpaDec_ScaleSample(s->synth.pcm.samples[0][i], &seed);
    if (channels == 2) *out++ = MpaDec_ScaleSample(s->synth.pcm.samples[1][i], &seed);
  }
  io->produced = static_cast<int32_t>(n * channels * 2);
  io->channels = channels;
  io->sampleRate = static_cast<int32_t>(h.samplerate);
  io->consumed = consumedSoFar();
  return MPADEC_FRAME;
}

}  // extern "C"
