// Helpers for the caller-allocated state blocks of the codecs.
#ifndef TANSOQ_AUDIO_CODEC_MEMORY_H
#define TANSOQ_AUDIO_CODEC_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audio_codec_records.h"

namespace audio {

constexpr uint32_t AlignUp(size_t bytes, uint32_t alignment) {
  return static_cast<uint32_t>((bytes + alignment - 1) / alignment * alignment);
}

constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(d));
}

// The interface hands a codec's state out as an untyped handle. Every state
// starts with a tag word naming its codec (a member `tag`, written by Create
// after the state is built, and a constant `kTag`); the calls read the tag
// back before they take the handle as their state, so that a handle of one
// codec given to another codec's call is refused instead of being read as
// the wrong state.
constexpr uint32_t kTagAacDecoder = FourCC('A', 'A', 'C', 'd');
constexpr uint32_t kTagAacEncoder = FourCC('A', 'A', 'C', 'e');
constexpr uint32_t kTagAmrDecoder = FourCC('A', 'M', 'R', 'd');
constexpr uint32_t kTagG726Decoder = FourCC('7', '2', '6', 'd');
constexpr uint32_t kTagG726Encoder = FourCC('7', '2', '6', 'e');
constexpr uint32_t kTagG7221Decoder = FourCC('7', '2', '2', 'd');
constexpr uint32_t kTagG7221Encoder = FourCC('7', '2', '2', 'e');
constexpr uint32_t kTagG7231Decoder = FourCC('7', '2', '3', 'd');
constexpr uint32_t kTagG7231Encoder = FourCC('7', '2', '3', 'e');
constexpr uint32_t kTagG729Decoder = FourCC('7', '2', '9', 'd');
constexpr uint32_t kTagMpaDecoder = FourCC('M', 'P', 'A', 'd');
constexpr uint32_t kTagMpaEncoder = FourCC('M', 'P', 'A', 'e');
constexpr uint32_t kTagResampler = FourCC('R', 'S', 'M', 'P');

// The state behind a handle, or null when the handle is null or its tag is
// not State's.
template <class State>
State* TaggedState(void* handle) {
  static_assert(offsetof(State, tag) == 0, "the tag is the state's first word");
  if (!handle) return nullptr;
  uint32_t tag;
  std::memcpy(&tag, handle, sizeof(tag));
  return tag == State::kTag ? static_cast<State*>(handle) : nullptr;
}

// Writes the tag that TaggedState checks; Create calls it last.
template <class State>
State* Tag(State* s) {
  s->tag = State::kTag;
  return s;
}

// Answers a GetMemSize call: the block a state takes and the alignment its
// address needs.
inline int32_t AnswerMemSize(CodecMemRecord* mem, uint32_t size, uint32_t alignment) {
  mem->base = nullptr;
  mem->size = size;
  mem->alignment = alignment;
  return AUDIO_OK;
}

// Whether the caller's block holds `bytes` and starts where a State may stand.
template <class State>
bool BlockFits(const CodecMemRecord* mem, uint32_t bytes) {
  return mem->size >= bytes && reinterpret_cast<uintptr_t>(mem->base) % alignof(State) == 0;
}

inline void ClearResults(AudioDecIo* io) {
  io->consumed = 0;
  io->produced = 0;
}

inline void ClearResults(AudioEncIo* io) { io->outputLength = 0; }

// The first checks of a frame call: the handle must be a State's (else
// `badHandle`) and the call's record must be there (else `badIo`); the
// record's results are cleared before any later check can refuse the call.
template <class State, class Io>
int32_t OpenFrameCall(void* handle, Io* io, State** state, int32_t badHandle = AUDIO_ERR_HANDLE,
                      int32_t badIo = AUDIO_ERR_NULL) {
  *state = TaggedState<State>(handle);
  if (!*state) return badHandle;
  if (!io) return badIo;
  ClearResults(io);
  return AUDIO_OK;
}

}  // namespace audio

#endif
