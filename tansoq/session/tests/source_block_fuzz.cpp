// Source bytes from outside as a session meets them: the block probe, the
// media-header parse and the RTP reader's length-prefixed store. Any bytes give
// a clear answer, never a read or write outside the block or the buffers, and
// what the reader stores comes out unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "session/media_probe.h"
#include "session/tsq_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  media::ProbeMediaInfo summary;
  const int r = ProbeMediaBlock(data, size, &summary);
  if (r == 0 && (summary.videoCount != 1 || summary.audioCount != 1)) abort();

  CMediaProbe probe;
  TsqSourceDesc desc;
  const uint32_t parsed = probe.ParseHeader(data, size, &desc);
  if (parsed != TSQ_IE_OK && parsed != TSQ_IE_BAD_ARG && parsed != TSQ_IE_UNSUPPORTED) abort();
  if (parsed == TSQ_IE_OK && (desc.videoCount > 1 || desc.audioCount > 1)) abort();

  static CSourceReader reader;  // keeps its buffer from input to input
  static bool sized = false;
  if (!sized) {
    const TsqBufferRequest request{4096, 0, 4};
    if (reader.SetBuffer(&request) != TSQ_IE_OK) abort();
    sized = true;
  }
  const uint32_t pushed = reader.PushData(data, static_cast<int>(size));
  const uint8_t* out = nullptr;
  uint32_t len = 0;
  reader.Peek(&out, &len);
  if (pushed == TSQ_IE_OK) {
    if (len < size + 4 || std::memcmp(out + len - size, data, size) != 0) abort();
  } else if (pushed != TSQ_IE_FULL) {
    abort();
  }
  if (len && reader.Consume(len) != TSQ_IE_OK) abort();
  return 0;
}
