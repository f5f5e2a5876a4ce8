// Every named result code of the audio codecs has its own text.
#include <gtest/gtest.h>

#include "audio_codecs.h"
#include "studio_test.h"

namespace {

TEST(AudioCodecResultText, EveryCodeHasItsOwnText) {
  studio_test::ExpectEveryCodeHasItsOwnText<int32_t>(
      {AUDIO_OK, AUDIO_NEED_MORE_INPUT, AUDIO_ERR_NULL, AUDIO_ERR_HANDLE, AUDIO_ERR_MEMORY,
       AUDIO_ERR_CHANNELS, AUDIO_ERR_SAMPLE_RATE, AUDIO_ERR_OUTPUT_SPACE, AUDIO_ERR_MODE,
       AUDIO_ERR_BITRATE, AUDIO_ERR_SAMPLES, AUDIO_ERR_MEMORY_SIZE, AUDIO_ERR_EMPTY_INPUT,
       AACDEC_ERR_NO_DATA, AACDEC_ERR_NO_STATE, AACDEC_ERR_ADTS_HEADER, AACDEC_ERR_ADIF_HEADER,
       AACDEC_ERR_NO_CHANNEL, AACDEC_ERR_ELEMENT, AACDEC_ERR_DEQUANT, AACDEC_ERR_STEREO,
       AACDEC_ERR_NOISE, AACDEC_ERR_GAIN_CONTROL, AACDEC_ERR_TNS, AACDEC_ERR_FILTERBANK,
       AACDEC_ERR_CHANNELS, AACDEC_ERR_SYNTAX},
      AudioCodec_ResultText, {0, 0x7777, static_cast<int32_t>(0x8100000F)});
}

}  // namespace
