// Texts of the codecs' result codes.
#include "audio_codecs.h"

// Maps a result code to fixed English text with a single switch. Each return is a string literal,
// so the pointer stays valid for the whole run, needs no buffer and must not be freed or written
// to. All the codes share one switch, so two constants with equal values would not compile.
extern "C" const char* AudioCodec_ResultText(int32_t code) {
  switch (code) {
    case AUDIO_OK: return "success";
    case AUDIO_NEED_MORE_INPUT: return "input shorter than one call needs";
    case AUDIO_ERR_NULL: return "a required pointer is null";
    case AUDIO_ERR_HANDLE: return "no handle or call record";
    case AUDIO_ERR_MEMORY: return "memory block missing";
    case AUDIO_ERR_CHANNELS: return "channel count not accepted";
    case AUDIO_ERR_SAMPLE_RATE: return "sample rate not accepted";
    case AUDIO_ERR_OUTPUT_SPACE: return "the frame does not fit the output";
    case AUDIO_ERR_MODE: return "mode or block size not accepted";
    case AUDIO_ERR_BITRATE: return "bit rate not accepted";
    case AUDIO_ERR_SAMPLES: return "too many samples for one call";
    case AUDIO_ERR_MEMORY_SIZE: return "memory block of the wrong size";
    case AUDIO_ERR_EMPTY_INPUT: return "empty input";
    // The codec prefix keeps texts apart where a general code covers similar ground:
    // AUDIO_ERR_CHANNELS gives "channel count not accepted", AACDEC_ERR_CHANNELS gives "AAC:
    // channel count not supported".
    case AACDEC_ERR_NO_DATA: return "AAC: too little input or no sync";
    case AACDEC_ERR_NO_STATE: return "AAC: no decoder state";
    case AACDEC_ERR_ADTS_HEADER: return "AAC: invalid ADTS header";
    case AACDEC_ERR_ADIF_HEADER: return "AAC: invalid ADIF header";
    case AACDEC_ERR_NO_CHANNEL: return "AAC: no channel found";
    case AACDEC_ERR_ELEMENT: return "AAC: an element failed to parse";
    case AACDEC_ERR_DEQUANT: return "AAC: scale factor out of range";
    case AACDEC_ERR_STEREO: return "AAC: stereo processing failed";
    case AACDEC_ERR_NOISE: return "AAC: noise substitution failed";
    case AACDEC_ERR_GAIN_CONTROL: return "AAC: gain control failed";
    case AACDEC_ERR_TNS: return "AAC: TNS data out of range";
    case AACDEC_ERR_FILTERBANK: return "AAC: filterbank failed";
    case AACDEC_ERR_CHANNELS: return "AAC: channel count not supported";
    case AACDEC_ERR_SYNTAX: return "AAC: inconsistent stream data";
    case MPAENC_ERR_ALLOCATION: return "MPEG audio encoder: the frame cannot hold its fixed part";
    case MPAENC_ERR_FORMAT: return "MPEG audio encoder: a value did not fit its field";
    // Catches any value without a case, so callers get printable text and never null. A new code
    // reads as unknown until it has its own case.
    default: return "unknown result code";
  }
}
