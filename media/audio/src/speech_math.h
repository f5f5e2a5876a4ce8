// The fixed-point mathematical functions that the ITU-T and 3GPP speech
// codecs share beside the basic operators: base-2 logarithm, power of two and
// inverse square root by table interpolation, bit-exact to the reference
// routines. Used by the G.729 and AMR narrow-band decoders.
#ifndef MEDIA_AUDIO_SPEECH_MATH_H
#define MEDIA_AUDIO_SPEECH_MATH_H

#include "basic_ops.h"

namespace media {
namespace speech_math {

using basic_ops::Word16;
using basic_ops::Word32;

// log2(x) of an x already normalised (x << exp): its integer part as exponent
// (30 - exp) and its fraction in Q15. x <= 0 gives 0 and 0.
void Log2Norm(Word32 x, Word16 exp, Word16* exponent, Word16* fraction);
// log2(x): integer part and Q15 fraction; x <= 0 gives 0 and 0.
void Log2(Word32 x, Word16* exponent, Word16* fraction);
// 2^(exponent.fraction), fraction in Q15; rounds, and saturates above 2^31.
Word32 Pow2(Word16 exponent, Word16 fraction);
// 1/sqrt(x) in Q30 for x in Q0; x <= 0 gives 0x3fffffff.
Word32 InvSqrt(Word32 x);

}  // namespace speech_math
}  // namespace media

#endif
