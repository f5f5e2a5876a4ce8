// The G.729 decoder's frame decoding below its codec interface: what the
// interface's DecodeFrame does after its checks, with the two inputs the
// interface never gives (a frame that was not transmitted, a lost frame).
#ifndef TANSOQ_AUDIO_G729_DECODER_H
#define TANSOQ_AUDIO_G729_DECODER_H

#include <cstdint>

namespace media {
namespace g729 {

constexpr int kSpeechFrameBytes = 10;
constexpr int kSidFrameBytes = 2;

// One decoder's state; a handle G729Dec_Create wrote points at it.
struct State;

// The decoder state behind a handle, or null when the handle is null or not
// one that G729Dec_Create wrote.
State* StateOf(void* handle);

// Decodes one frame of the decoder s into 80 samples at out. bytes holds
// length bytes: 10 (speech), 2 (silence description) or 0 (a frame the sender
// did not transmit during silence). lost marks a frame that did not arrive: it
// is concealed from the state (bytes are not read). Returns false, and writes
// nothing, for another length.
bool DecodeFrame(State* s, const uint8_t* bytes, int length, bool lost, int16_t* out);

}  // namespace g729
}  // namespace media

#endif
