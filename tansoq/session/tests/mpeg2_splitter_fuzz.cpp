// Program and transport stream bytes from outside through the MPEG-2
// splitter, whole and in small pieces as a session pushes them: every call
// gives a clear answer, takes no more than it was given, ends, and never
// reads or writes outside its buffers.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "session/mpeg2_splitter.h"
#include "session/tsq_records.h"
#include "tansoq.h"

namespace {

void Split(uint32_t format, const uint8_t* data, size_t size, size_t chunk) {
  CMPEG2Splitter s;
  TsqStreamDesc desc{};
  desc.systemFormat = format;
  std::vector<uint8_t> buffer;
  size_t at = 0;
  size_t calls = 0;
  auto drain = [&]() {
    TsqSplitFrame f{};
    uint8_t* out = nullptr;
    int len = 0;
    while (s.GetFrame(&f, &out, &len) == TSQ_IE_OK) {
      if (!out || len <= 0 || f.kind > 1) abort();
      volatile uint8_t last = out[len - 1];
      (void)last;
    }
  };
  while (at < size) {
    const size_t n = size - at < chunk ? size - at : chunk;
    buffer.insert(buffer.end(), data + at, data + at + n);
    at += n;
    uint32_t r;
    do {
      // An exact-size copy, so that a read past the bytes given is seen.
      std::vector<uint8_t> exact(buffer);
      int left = -1;
      r = s.InputData(&desc, exact.data(), static_cast<int>(exact.size()), &left);
      if (r != TSQ_IE_OK && r != TSQ_IE_MORE_DATA) abort();
      if (left < 0 || static_cast<size_t>(left) > exact.size()) abort();
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(exact.size() - static_cast<size_t>(left)));
      drain();
      if (++calls > 4 * size + 64) abort();  // no progress: a hang
    } while (r == TSQ_IE_OK && !buffer.empty());
  }
  while (s.Flush()) {
    drain();
    if (++calls > 4 * size + 64) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  for (uint32_t format : {TSQ_FORMAT_PS, TSQ_FORMAT_TS}) {
    Split(format, data, size, size);
    Split(format, data, size, 200);
  }
  return 0;
}
