// Makers of the library's video wrappers, one per codec whose decoder is part
// of the build; the facade's factory calls them by codec id.
#ifndef GORVEL_CORE_VIDEO_WRAPPERS_H
#define GORVEL_CORE_VIDEO_WRAPPERS_H

#include "core/video_decoder.h"

// MJPEG and JPEG pictures (codec id VDEC_CODEC_MJPEG): synchronous, one picture
// per access unit. VDEC_OK with *out set, or VDEC_ERR_MEMORY.
int32_t NewMjpegWrapper(IVBaseDecoder** out);

// H.264 (codec id VDEC_CODEC_H264): asynchronous; access units are decoded on
// the decoder's own threads and every picture comes back through the picture
// callback. VDEC_OK with *out set, or VDEC_ERR_MEMORY.
int32_t NewAvcWrapper(IVBaseDecoder** out);

// Older H.264 of the own container (codec id VDEC_CODEC_VTR264): synchronous,
// camera packets of up to three pictures. VDEC_OK with *out set, or VDEC_ERR_MEMORY.
int32_t NewVtr264Wrapper(IVBaseDecoder** out);

// MPEG-2 video (codec id VDEC_CODEC_MPEG2): synchronous, pictures in display
// order; a unit of only the sequence end code gives the last picture held.
int32_t NewMpeg2Wrapper(IVBaseDecoder** out);

// MPEG-4 visual (codec id VDEC_CODEC_MPEG4): synchronous, display order.
int32_t NewMpeg4Wrapper(IVBaseDecoder** out);

// H.265 (codec id VDEC_CODEC_HEVC): asynchronous, 4:2:0 streams of 8 to 10
// bits (a sequence of more than 8 bits takes picture buffers of twice the
// size of its 8-bit pictures: the decoder writes 16-bit samples, which leave
// rounded to 8 bits in the buffer's first half); the pictures leave in output
// order, each in the picture buffer of the unit being decoded when it leaves
// and marked with the unit it came from and its own picture type; a unit of
// only an end-of-sequence NAL unit lets the pictures still held leave.
// VDEC_OK with *out set, or VDEC_ERR_MEMORY.
int32_t NewHevcWrapper(IVBaseDecoder** out);

// SVAC (codec id VDEC_CODEC_SVAC): synchronous, one picture per access unit,
// the coded rows below the visible picture cropped and field pairs woven
// into frames. VDEC_OK with *out set, or VDEC_ERR_MEMORY.
int32_t NewSvacWrapper(IVBaseDecoder** out);

#endif  // GORVEL_CORE_VIDEO_WRAPPERS_H
