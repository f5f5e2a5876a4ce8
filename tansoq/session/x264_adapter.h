// A thin layer over x264: sizes and holds the encoder state in one caller
// block, maps the target's option, size, frame rate and bit rate onto x264's
// parameters, and turns x264's output into a small result record.
#ifndef TANSOQ_SESSION_X264_ADAPTER_H
#define TANSOQ_SESSION_X264_ADAPTER_H

#include <cstdint>

struct X264EncParam {
  uint32_t width;
  uint32_t height;
  uint32_t optionMode;  // 1 low delay (no look-ahead, no B frames, sliced threads)
  uint32_t quality;     // 1..100: preset band when optionMode is 0
  uint32_t fpsNum;      // frame rate as fpsNum / fpsDen; 0 keeps x264's default
  uint32_t fpsDen;
  uint32_t bitrate;     // kbit/s, average bit rate; 0 keeps x264's default
  uint32_t keyInterval; // frames; 0 keeps x264's default
};

// Colour space code of YV12 pictures (Y, V, U planes).
constexpr uint32_t kX264EncCspYV12 = 2;

struct X264EncPicture {
  uint32_t colourSpace;  // kX264EncCspYV12
  uint32_t planeCount;   // 3
  int32_t stride[4];
  uint8_t* plane[4];     // a null plane[0] asks for a delayed picture (flush)
  void* user;            // handed back with the access unit coded from this picture
};

struct X264EncOutput {
  uint32_t refIdc;     // nal_ref_idc of the first NAL unit
  uint32_t nalType;    // nal_unit_type of the first NAL unit
  const uint8_t* data; // the access unit: every NAL unit with its start code, back to back
  int32_t size;        // bytes at data, or x264's result when it is not positive
  uint32_t kind;       // 1 key picture (IDR), 2 P (or I that is not IDR), 3 B
  void* user;          // the user pointer of the picture this unit was coded from
};

// In low-delay mode x264 codes each picture in slices, one per thread; at most
// this many, so that an access unit (with its SPS, PPS and SEI) stays within
// the 16 NAL units that the stream muxers keep of a frame.
constexpr int kX264MaxSliceThreads = 12;

// The frame rate as the fraction x264 takes: rates of the 1000/1001 family
// (23.976, 29.97, 59.94) become k*1000/1001, whole rates k/1, and others
// the nearest thousandth, reduced.
void X264Enc_RateFraction(float rate, uint32_t* num, uint32_t* den);

// Bytes of the state block (any alignment up to 128 is fine).
int X264Enc_GetMemSize();
// Clears the block, loads x264's defaults and applies param. 1, or -1 for a
// null block or parameters x264 would refuse.
int X264Enc_SetParam(void* block, const X264EncParam* param);
// Opens the encoder with the parameters in the block. 1 or -1.
int X264Enc_Open(void* block);
// Codes one picture, or with a null plane[0] hands out a delayed one. 1 with
// out filled (size 0 when nothing came out yet), or -1 with out->size holding
// x264's result. The data stays valid until the next call.
int X264Enc_EncodeFrame(void* block, const X264EncPicture* pic, X264EncOutput* out);
// Pictures x264 still holds.
int X264Enc_DelayedFrames(void* block);
// Closes the encoder; the block stays the caller's. 1.
int X264Enc_Close(void* block);

// The x264 parameters of an opened or parameterised block, for inspection.
struct x264_param_t;
const x264_param_t* X264Enc_Params(const void* block);

#endif  // TANSOQ_SESSION_X264_ADAPTER_H
