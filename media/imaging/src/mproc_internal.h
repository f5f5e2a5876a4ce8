// State behind an MPROC_CONTEXT handle and the helpers the operations share.
#ifndef KESTRIN_MPROC_INTERNAL_H
#define KESTRIN_MPROC_INTERNAL_H

#include <ft2build.h>
#include FT_FREETYPE_H

#include <stdint.h>

#include "audio_codecs.h"
#include "mproc.h"

namespace mproc {

// A handle buffer: 64-byte aligned, grown to exactly the bytes asked for and
// never shrunk while the handle lives.
struct GrownBuffer {
  uint8_t* data;
  int32_t capacity;
};

// Grows buf to at least bytes. False (buffer left missing) when it cannot.
bool Grow(GrownBuffer* buf, int64_t bytes);
void Release(GrownBuffer* buf);

// Format of one input of the volume processor or the mixer.
struct AudioFormat {
  int32_t channels;
  int32_t sampleRate;
  int32_t samplesPerCall;
  int32_t bitsPerSample;
  int32_t reserved[8];
};

struct ProcessorMemory {
  int32_t size;
  int32_t alignment;
  void* base;
};

struct VolumeState {
  void* processor;
  AudioFormat format;
  ProcessorMemory memory;
  GrownBuffer output;
};

struct ResamplerState {
  void* processor;
  ResamplerParam param;
  CodecMemRecord memory;
  GrownBuffer output;
};

struct MixerFormat {
  AudioFormat inputs[2];
};

struct MixerState {
  void* processor;
  MixerFormat format;
  ProcessorMemory memory;
  GrownBuffer work;
};

}  // namespace mproc

struct MPROC_CONTEXT {
  FT_Library fontLibrary;
  FT_Face fontFace;
  FT_GlyphSlot glyphSlot;
  char fontPath[260];
  uint32_t fontFaceIndex;  // the face of the file now loaded
  int32_t fontSize;
  mproc::GrownBuffer workspace;
  mproc::GrownBuffer scaled;
  mproc::GrownBuffer crop;
  mproc::VolumeState volume;
  mproc::ResamplerState resampler;
  mproc::MixerState mixer;
};

namespace mproc {

// Closes the face and its FreeType instance and clears the font fields.
void CloseFont(MPROC_CONTEXT* ctx);
// Loads face `face` of the font file at path at pixel size; kept while path,
// face and size stay the same. MPROC_SetFont's codes.
int32_t LoadFont(MPROC_CONTEXT* ctx, const char* path, uint32_t face, int32_t size);
// Frees the audio sub-states and clears them.
void ReleaseVolume(VolumeState* s);
void ReleaseResampler(ResamplerState* s);
void ReleaseMixer(MixerState* s);

// A record that points at a picture of width x height whose size covers it.
bool IsValidPicture(const MPROC_PICTURE* p);
// The width, height and size checks of a valid picture (data is checked apart).
bool HasValidShape(const MPROC_PICTURE* p);
// Bytes of a 4:2:0 picture of w x h, in 64-bit arithmetic.
inline int64_t PictureBytes(int64_t w, int64_t h) { return w * h * 3 / 2; }

// blend(old, value, a) = ((255 - a) x old + a x value) / 255.
inline uint8_t Blend(uint8_t old, uint8_t value, uint32_t a) {
  return static_cast<uint8_t>(((255 - a) * old + a * value) / 255);
}

}  // namespace mproc

// Plane resizer (triangle filter, vertical pass first). RSZ_GetMemSize gives
// the workspace bytes for one plane resize; both return 0, or -1 for a null
// pointer, a dimension below 1 or a stride below its width.
int32_t RSZ_GetMemSize(int32_t* bytes, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH);
int32_t RSZ_ResizePlane(uint8_t* workspace, const uint8_t* src, int32_t srcStride, uint8_t* dst,
                        int32_t dstStride, int32_t srcW, int32_t srcH, int32_t dstW,
                        int32_t dstH);

#endif
