// Handles are untyped at the codecs' Create calls (the MPEG audio decoder's
// too): a handle of one codec given to another codec's call must be refused
// with that call's invalid-handle code, never read as the wrong state.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "audio_test_util.h"
#include "mpa_decoder.h"

namespace {

using audiotest::CodecBlock;

using GetMemSizeFn = int32_t (*)(const AudioCodecParam*, CodecMemRecord*);
using CreateFn = int32_t (*)(const AudioCodecParam*, const CodecMemRecord*, void**);

struct Codec {
  const char* name;
  GetMemSizeFn getMemSize;
  CreateFn create;
  AudioCodecParam param;
};

AudioCodecParam Param(uint32_t sampleRate, uint32_t channels, uint32_t bitrate, uint32_t mode = 0) {
  AudioCodecParam p{};
  p.sampleRate = sampleRate;
  p.channels = channels;
  p.bitrate = bitrate;
  p.mode = mode;
  return p;
}

// Big enough input and output for any one call, so that only the handle can
// make a call refuse.
struct Buffers {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(8192, 0);
  std::vector<int16_t> pcm = std::vector<int16_t>(4608, 0);
  std::vector<int16_t> out = std::vector<int16_t>(4608, 0);
  AudioDecIo dec;
  AudioEncIo enc;
  ResamplerIo resampler;

  AudioDecIo* Dec(int32_t inputLength) {
    dec = AudioDecIo{};
    dec.input = bytes.data();
    dec.inputLength = inputLength;
    dec.output = out.data();
    dec.outputCapacity = static_cast<uint32_t>(out.size() * 2);
    return &dec;
  }
  AudioEncIo* Enc() {
    enc = AudioEncIo{};
    enc.pcm = pcm.data();
    enc.output = bytes.data();
    return &enc;
  }
  ResamplerIo* Resample() {
    resampler = ResamplerIo{pcm.data(), out.data(), 0};
    return &resampler;
  }
};

struct Call {
  const char* name;
  int32_t (*run)(void* handle, Buffers& b);
  size_t owner;           // index of the codec whose handle the call takes
  int32_t invalidHandle;  // what the call answers for a null or foreign handle
};

TEST(CodecHandle, AHandleOfOneCodecIsRefusedByEveryOther) {
  const Codec codecs[] = {
      {"AacDec", AacDec_GetMemSize, AacDec_Create, Param(0, 0, 0)},
      {"AacEnc", AacEnc_GetMemSize, AacEnc_Create, Param(48000, 1, 64000, 1)},
      {"AmrDec", AmrDec_GetMemSize, AmrDec_Create, Param(0, 0, 0)},
      {"G726Dec", G726Dec_GetMemSize, G726Dec_Create, Param(32000, 0, 0)},
      {"G726Enc", G726Enc_GetMemSize, G726Enc_Create, Param(8000, 1, 32000)},
      {"G7221Dec", G7221Dec_GetMemSize, G7221Dec_Create, Param(24000, 0, 0)},
      {"G7221Enc", G7221Enc_GetMemSize, G7221Enc_Create, Param(16000, 1, 24000)},
      {"G729Dec", G729Dec_GetMemSize, G729Dec_Create, Param(0, 0, 0)},
      {"G7231Dec", G7231Dec_GetMemSize, G7231Dec_Create, Param(6300, 0, 0)},
      {"G7231Enc", G7231Enc_GetMemSize, G7231Enc_Create, Param(8000, 1, 6300)},
      {"MpaEnc", MpaEnc_GetMemSize, MpaEnc_Create, Param(48000, 1, 128000)},
      {"MpaDec", MpaDec_GetMemSize, MpaDec_Create, Param(0, 0, 0)},
  };
  std::vector<std::unique_ptr<CodecBlock>> blocks;
  std::vector<void*> handles;
  for (const Codec& c : codecs) {
    CodecMemRecord mem{};
    ASSERT_EQ(c.getMemSize(&c.param, &mem), AUDIO_OK) << c.name;
    blocks.push_back(std::make_unique<CodecBlock>(mem));
    void* h = nullptr;
    ASSERT_EQ(c.create(&c.param, &blocks.back()->record, &h), AUDIO_OK) << c.name;
    ASSERT_NE(h, nullptr) << c.name;
    handles.push_back(h);
  }
  ResamplerParam rp{RESAMPLER_SMALL, 160, 8000, 16000, 0, 0};
  CodecMemRecord rmem{};
  ASSERT_EQ(Resampler_GetMemSize(&rp, &rmem), RESAMPLER_OK);
  CodecBlock rblock(rmem);
  void* resampler = nullptr;
  ASSERT_EQ(Resampler_Create(&rp, &rblock.record, &resampler), RESAMPLER_OK);
  handles.push_back(resampler);

  const Call calls[] = {
      {"AacDec_DecodeFrame", [](void* h, Buffers& b) { return AacDec_DecodeFrame(h, b.Dec(2048)); }, 0,
       AUDIO_ERR_HANDLE},
      {"AacEnc_EncodeFrame", [](void* h, Buffers& b) { return AacEnc_EncodeFrame(h, b.Enc()); }, 1, AUDIO_ERR_HANDLE},
      {"AacEnc_Flush", [](void* h, Buffers& b) { return AacEnc_Flush(static_cast<AACENC_HANDLE>(h), b.Enc()); }, 1,
       AUDIO_ERR_HANDLE},
      {"AacEnc_GetDelay",
       [](void* h, Buffers&) {
         uint32_t d = 0;
         return AacEnc_GetDelay(static_cast<AACENC_HANDLE>(h), &d);
       },
       1, AUDIO_ERR_HANDLE},
      {"AmrDec_DecodeFrame", [](void* h, Buffers& b) { return AmrDec_DecodeFrame(h, b.Dec(32)); }, 2, AUDIO_ERR_HANDLE},
      {"G726Dec_DecodeFrame", [](void* h, Buffers& b) { return G726Dec_DecodeFrame(h, b.Dec(2048)); }, 3,
       AUDIO_ERR_NULL},
      {"G726Enc_EncodeFrame", [](void* h, Buffers& b) { return G726Enc_EncodeFrame(h, b.Enc()); }, 4, AUDIO_ERR_NULL},
      {"G7221Dec_DecodeFrame", [](void* h, Buffers& b) { return G7221Dec_DecodeFrame(h, b.Dec(160)); }, 5,
       AUDIO_ERR_NULL},
      {"G7221Enc_EncodeFrame", [](void* h, Buffers& b) { return G7221Enc_EncodeFrame(h, b.Enc()); }, 6, AUDIO_ERR_NULL},
      {"G729Dec_DecodeFrame", [](void* h, Buffers& b) { return G729Dec_DecodeFrame(h, b.Dec(10)); }, 7, AUDIO_ERR_NULL},
      {"G7231Dec_DecodeFrame", [](void* h, Buffers& b) { return G7231Dec_DecodeFrame(h, b.Dec(24)); }, 8,
       AUDIO_ERR_HANDLE},
      {"G7231Enc_EncodeFrame", [](void* h, Buffers& b) { return G7231Enc_EncodeFrame(h, b.Enc()); }, 9,
       AUDIO_ERR_HANDLE},
      {"MpaEnc_EncodeFrame", [](void* h, Buffers& b) { return MpaEnc_EncodeFrame(h, b.Enc()); }, 10, AUDIO_ERR_NULL},
      {"MpaDec_DecodeFrame", [](void* h, Buffers& b) { return MpaDec_DecodeFrame(h, b.Dec(2048)); }, 11,
       AUDIO_ERR_HANDLE},
      {"Resampler_Process", [](void* h, Buffers& b) { return Resampler_Process(h, b.Resample()); }, 12,
       AUDIO_ERR_BITRATE},
  };

  Buffers buffers;
  for (size_t c = 0; c < sizeof(calls) / sizeof(calls[0]); ++c) {
    EXPECT_EQ(calls[c].run(nullptr, buffers), calls[c].invalidHandle) << calls[c].name << " with no handle";
    EXPECT_NE(calls[c].run(handles[calls[c].owner], buffers), calls[c].invalidHandle) << calls[c].name;
    for (size_t h = 0; h < handles.size(); ++h) {
      if (h == calls[c].owner) continue;
      EXPECT_EQ(calls[c].run(handles[h], buffers), calls[c].invalidHandle)
          << calls[c].name << " with the handle of " << (h < handles.size() - 1 ? codecs[h].name : "Resampler");
    }
  }
  // A block no Create has built is no handle either.
  std::vector<uint8_t> raw(4096, 0x5A);
  for (const Call& call : calls) EXPECT_EQ(call.run(raw.data(), buffers), call.invalidHandle) << call.name;
}

}  // namespace
