// Pieces shared by the per-codec parsers of ESParse_GetFrameInfo.
#ifndef MEDIA_ESPARSE_ES_PARSE_INTERNAL_H
#define MEDIA_ESPARSE_ES_PARSE_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "es_parse.h"

namespace esparse {

struct StartCode {
  size_t pos;   // offset of the first zero byte
  size_t size;  // 3 or 4
};

// The start code at pos, four-byte pattern first; false when pos holds none.
// Only positions with at least four bytes from pos to the end are looked at.
bool StartCodeAt(const uint8_t* d, size_t n, size_t pos, StartCode* sc);

// The first start code at or after from (four-byte pattern first at each
// position); positions in the last three bytes are not looked at.
bool FindStartCode(const uint8_t* d, size_t n, size_t from, StartCode* sc);

// The first three-byte start code 00 00 01 at or after from whose value byte
// lies inside the data; returns the offset of its first zero byte.
bool FindStartCode3(const uint8_t* d, size_t n, size_t from, size_t* pos);

int32_t ParseH264(const uint8_t* d, size_t n, ES_FRAME_INFO* out);
int32_t H264ShownSize(const uint8_t* d, size_t n, uint16_t* width, uint16_t* height);
int32_t H264PictureOrder(const uint8_t* d, size_t n, ES_H264_ORDER* state, int32_t* poc, int32_t* idr);
int32_t ParseHevc(const uint8_t* d, size_t n, ES_FRAME_INFO* out);
int32_t ParseMpeg2(const uint8_t* d, size_t n, ES_FRAME_INFO* out);
int32_t ParseMpeg4(const uint8_t* d, size_t n, ES_FRAME_INFO* out);
int32_t Mpeg4Vops(const uint8_t* layer, size_t layerLength, const uint8_t* d, size_t n, ES_MPEG4_VOP* vops,
                  uint32_t capacity, uint32_t* count);
int32_t ParseSvac(const uint8_t* d, size_t n, ES_FRAME_INFO* out);

}  // namespace esparse

#endif  // MEDIA_ESPARSE_ES_PARSE_INTERNAL_H
