// Stream inspection for sessions: which container a source file or a block of
// source bytes is and what its first video and audio streams are. The file
// readers and the byte scans are Gorvel's container probe; this adds the
// block entry point with its order of tests, the RTP and MP4 block tests, and
// the conversion into a session's source description.
#ifndef TANSOQ_SESSION_MEDIA_PROBE_H
#define TANSOQ_SESSION_MEDIA_PROBE_H

#include <cstddef>
#include <cstdint>

#include "container/probe.h"
#include "session/source_reader.h"

// 0 and system format 5 when both "ftyp" and "mdat" occur anywhere in the
// block, else 1.
int BlockIsMp4(const uint8_t* block, size_t len, media::ProbeSystemInfo* sys);
// 0 and system format 4 for a version-2 RTP packet of a known payload type
// at the start of the block, or a 40-byte media header (codecs from the
// header), else 1.
int ProbeRtpBlock(const uint8_t* block, size_t len, media::ProbeSystemInfo* sys);
// Tries the own container, transport stream, program stream, AVI, RTP and
// MP4 tests in that order: 0 recognised, 1 not, TSQ_IE_BAD_ARG for a null
// or empty block or a null sys. summary may be null.
int ProbeFormatBlock(const uint8_t* block, size_t len, media::ProbeSystemInfo* sys,
                     media::ProbeMediaInfo* summary);
// 1 for a null summary; else clears it and answers ProbeFormatBlock's result.
// On success the summary holds the system format, one video entry (codec)
// and one audio entry (codec, channels, bits, sample rate).
int ProbeMediaBlock(const uint8_t* block, size_t len, media::ProbeMediaInfo* summary);

// Turns a probed file or media header into a source description. No state.
class CMediaProbe {
 public:
  // TSQ_IE_NO_MEMORY when the work buffer cannot be had; TSQ_IE_UNSUPPORTED
  // when the file cannot be read or is not recognised. An MP4 file's H.264
  // pictures have the size of their first sequence parameter set (less its
  // cropping), whatever size the sample entry claims. *fragmented is set
  // for an MP4 file whose samples lie in movie fragments. frameCount and
  // fragmented may be null.
  uint32_t ProbeFile(const char* path, TsqSourceDesc* out, uint32_t* frameCount, bool* fragmented = nullptr);
  // A media header block of at least 40 bytes: TSQ_IE_BAD_ARG for a short or
  // null block, TSQ_IE_UNSUPPORTED when it is not recognised (or an RTP
  // source's audio codec cannot travel in RTP).
  uint32_t ParseHeader(const uint8_t* block, size_t len, TsqSourceDesc* out);
};

#endif  // TANSOQ_SESSION_MEDIA_PROBE_H
