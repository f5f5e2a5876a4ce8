// The volume processor and the two-input mixer of the sound operations. Both
// follow the codec shape: a memory query, a block the caller allocates with
// the queried size and alignment, a create call that builds the state in it
// and one call per block. Each returns 1 for success, 0 for a refusal.
#ifndef KESTRIN_MPROC_AUDIO_PROCESSORS_H
#define KESTRIN_MPROC_AUDIO_PROCESSORS_H

#include <stdint.h>

#include "imaging/src/mproc_internal.h"

namespace mproc {

// Target gain in percent for level 1 .. 100: floor(100 x 10^((level - 50) / 50)).
int32_t VolumeGain(int32_t level);

int32_t AVOL_GetMemSize(const AudioFormat* format, ProcessorMemory* memory);
int32_t AVOL_Create(const AudioFormat* format, const ProcessorMemory* memory, void** handle);
int32_t AVOL_SetLevel(void* handle, int32_t level);
int32_t AVOL_Process(const AudioFormat* format, const int16_t* input, int16_t* output,
                     int32_t outputBytes, void* handle);

int32_t VTRAMER_GetMemSize(const MixerFormat* format, ProcessorMemory* memory);
int32_t VTRAMER_Create(const MixerFormat* format, const ProcessorMemory* memory, void** handle);
// inputs: the inputs one after the other, samples each.
int32_t VTRAMER_Process(const MixerFormat* format, const int16_t* inputs, int16_t* output,
                        int32_t samples, void* handle);
// One mixed sample: the output so far a with the input b.
int16_t AMER_MixSample(int16_t a, int16_t b);

}  // namespace mproc

#endif
