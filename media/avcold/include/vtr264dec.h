// The decoder of the older camera H.264 packets (video codec type 1): every
// picture travels behind a 20-byte picture header, a packet carries one to
// three pictures, and the coded data is either the camera's own syntax
// (run-level residual codes, no slice header) or an H.264 slice with CAVLC.
//
// Life of a decoder: GetMemSize -> the caller allocates the block -> Create
// lays everything out inside it -> Decode once per packet -> the caller frees
// the block. No threads, no allocation, no destroy call.
#ifndef MEDIA_AVCOLD_VTR264DEC_H
#define MEDIA_AVCOLD_VTR264DEC_H

#include <stdint.h>

#include "media_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VTR264DEC_OK 1
#define VTR264DEC_ERR_NULL ((int32_t)0x80000001)
#define VTR264DEC_ERR_MEMORY ((int32_t)0x80000002)
#define VTR264DEC_ERR_PARAM ((int32_t)0x80000003)
#define VTR264DEC_ERR_STREAM ((int32_t)0x80000005)
#define VTR264DEC_ERR_UNSUPPORTED ((int32_t)0x80000006)

// Frame codes of a packet (VTR264DEC_FRAME_INFO.frameCode).
#define VTR264_FRAME_I 0x1001
#define VTR264_FRAME_P 0x1003
#define VTR264_FRAME_PB 0x1004
#define VTR264_FRAME_PBB 0x1005

// Picture types of the 20-byte picture header.
#define VTR264_PIC_I 0x1003
#define VTR264_PIC_P 0x1004
#define VTR264_PIC_B 0x1005

typedef struct VTR264DEC_PARAM {
  void* memory;              // the caller's block (Create only)
  uint32_t size;             // GetMemSize: out, bytes needed; Create: in, bytes in the block
  int32_t width;             // picture width in pixels
  int32_t height;            // whole frame height in pixels
  const uint32_t* interlace; // nonzero: every picture is coded as two fields
} VTR264DEC_PARAM;

typedef struct VTR264DEC_FRAME_INFO {
  uint32_t frameCode;  // in
  int32_t pictures;    // out: pictures written
  int32_t interlace;   // out: the interlace word given to Create
} VTR264DEC_FRAME_INFO;

typedef struct VTR264DEC_IO {
  uint8_t* slot[3][3];  // three output pictures, planes Y, Cb, Cr (16-byte aligned)
  int32_t widthOut;     // written
  int32_t heightOut;    // written
  const uint8_t* data;  // the packet: the first picture header
  int32_t length;       // packet length in bytes; every read stays inside it
  VTR264DEC_FRAME_INFO* frameInfo;
} VTR264DEC_IO;

/* The decoder: it lives in the caller's block (VTR264DEC_Create). */
typedef struct Vtr264DecContext* VTR264DEC_HANDLE;

MEDIA_API int32_t VTR264DEC_GetMemSize(VTR264DEC_PARAM* param);
MEDIA_API int32_t VTR264DEC_Create(VTR264DEC_PARAM* param, VTR264DEC_HANDLE* handle);
MEDIA_API int32_t VTR264DEC_SetDecodeDepth(VTR264DEC_HANDLE handle, int32_t depth);
MEDIA_API int32_t VTR264DEC_EnableUserData(VTR264DEC_HANDLE handle, int32_t on);
MEDIA_API int32_t VTR264DEC_GetUserData(VTR264DEC_HANDLE handle, const uint8_t** data);
MEDIA_API int32_t VTR264DEC_Decode(VTR264DEC_HANDLE handle, VTR264DEC_IO* io);

#ifdef __cplusplus
}
#endif

#endif  // MEDIA_AVCOLD_VTR264DEC_H
