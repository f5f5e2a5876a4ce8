// Every named result code of the audio codecs has its own text.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "audio_codecs.h"

namespace {

TEST(AudioCodecResultText, EveryCodeHasItsOwnText) {
  const int32_t codes[] = {
      AUDIO_OK, AUDIO_NEED_MORE_INPUT, AUDIO_ERR_NULL, AUDIO_ERR_HANDLE, AUDIO_ERR_MEMORY,
      AUDIO_ERR_CHANNELS, AUDIO_ERR_SAMPLE_RATE, AUDIO_ERR_OUTPUT_SPACE, AUDIO_ERR_MODE,
      AUDIO_ERR_BITRATE, AUDIO_ERR_SAMPLES, AUDIO_ERR_MEMORY_SIZE, AUDIO_ERR_EMPTY_INPUT,
      AACDEC_ERR_NO_DATA, AACDEC_ERR_NO_STATE, AACDEC_ERR_ADTS_HEADER, AACDEC_ERR_ADIF_HEADER,
      AACDEC_ERR_NO_CHANNEL, AACDEC_ERR_ELEMENT, AACDEC_ERR_DEQUANT, AACDEC_ERR_STEREO,
      AACDEC_ERR_NOISE, AACDEC_ERR_GAIN_CONTROL, AACDEC_ERR_TNS, AACDEC_ERR_FILTERBANK,
      AACDEC_ERR_CHANNELS, AACDEC_ERR_SYNTAX};
  const std::string unknown = AudioCodec_ResultText(0x7777);
  EXPECT_EQ(unknown, "unknown result code");
  std::set<std::string> texts;
  for (int32_t code : codes) {
    const char* text = AudioCodec_ResultText(code);
    ASSERT_NE(text, nullptr) << code;
    EXPECT_NE(std::string(text), "") << code;
    EXPECT_NE(text, unknown) << code;
    EXPECT_TRUE(texts.insert(text).second) << "shared text: " << text;
  }
  EXPECT_EQ(AudioCodec_ResultText(0), unknown);
  EXPECT_EQ(AudioCodec_ResultText(static_cast<int32_t>(0x8100000F)), unknown);
}

}  // namespace
