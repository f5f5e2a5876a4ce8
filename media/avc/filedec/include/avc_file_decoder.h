// Decodes a whole H.264 byte stream (Annex B) with the decoder and reports one
// MD5 per picture, in display order, of the cropped picture as planar I420
// (the Y plane, then U, then V), the bytes ffmpeg's framemd5 hashes. Used by
// the grvdec tool, the decoder's media tests and its benchmarks.
#ifndef MEDIA_AVC_FILEDEC_AVC_FILE_DECODER_H
#define MEDIA_AVC_FILEDEC_AVC_FILE_DECODER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct AvcFileOptions {
  int threads = 1;                   // decoder threads, 1..8
  std::optional<uint32_t> tierMask;  // kernel tier mask to set first (0: plain kernels only)
  bool keepDamaged = true;           // deliver damaged pictures and go on
  bool digest = true;                // compute the MD5s (benchmarks time decoding alone)
  // Have every picture copied out into planes of its own, as a player takes
  // them; by default each picture is read where the decoder holds it, during
  // its callback, and no output planes are allocated.
  bool copyOut = false;
  // Called as decoding moves through the stream: the bytes before the offset
  // have been read and are not read again, except the parameter sets after a
  // failed picture (a caller that maps a file may drop those pages).
  std::function<void(size_t offset)> consumed;
};

struct AvcPictureDigest {
  std::string md5;   // 32 hex digits (empty without AvcFileOptions::digest)
  int32_t status;    // the decoder's picture status: 1 complete, 0x80000005 damaged
  int32_t poc;
  int32_t unit;      // decode-order index of its access unit
};

struct AvcFileResult {
  std::string error;                       // empty on success
  int32_t accessUnits = 0;
  int32_t failedUnits = 0;                 // access units delivered without a picture
  // The first access unit (decode order) that gave no picture or a damaged
  // one, with the decoder's status for it; -1 when every picture is complete.
  int32_t firstFailedUnit = -1;
  int32_t firstFailedStatus = 0;
  std::vector<AvcPictureDigest> pictures;  // display order
};

// The byte ranges [begin, end) of the access units of a byte stream: a new
// unit starts at a slice with first_mb_in_slice 0, or at an SEI, parameter
// set or delimiter, after a slice. The second field of a field pair (the
// opposite parity, the same frame_num and reference kind, right after the
// first field) stays in its first field's unit: the decoder takes a field
// pair as one picture.
std::vector<std::pair<size_t, size_t>> AvcFile_AccessUnits(const uint8_t* data, size_t size);

// Decodes the stream, sized by its first sequence parameter set (the decoder
// makes its stores anew for a later sequence of another size). The stream is
// only read: each access unit is copied just before it is queued into one of a
// few reused buffers, which the decoder works on in place.
AvcFileResult AvcFile_Decode(const uint8_t* stream, size_t size, const AvcFileOptions& options);
AvcFileResult AvcFile_Decode(const std::vector<uint8_t>& stream, const AvcFileOptions& options);

#endif  // MEDIA_AVC_FILEDEC_AVC_FILE_DECODER_H
