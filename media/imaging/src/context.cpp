// The media processing handle: creation, destruction, buffer growth and the
// texts of the result codes.
#include <string.h>

#include <new>

#include "imaging/src/mproc_internal.h"
#include "plat.h"

namespace mproc {

bool Grow(GrownBuffer* buf, int64_t bytes) {
  if (buf->data && buf->capacity >= bytes) return true;
  Release(buf);
  if (bytes > INT32_MAX) return false;
  buf->data = static_cast<uint8_t*>(Plat_AlignedAlloc(static_cast<size_t>(bytes > 0 ? bytes : 1), 64));
  if (!buf->data) return false;
  buf->capacity = static_cast<int32_t>(bytes);
  return true;
}

void Release(GrownBuffer* buf) {
  Plat_AlignedFree(buf->data);
  buf->data = nullptr;
  buf->capacity = 0;
}

bool HasValidShape(const MPROC_PICTURE* p) {
  return p->width >= 0 && p->height >= 0 && (p->width & 1) == 0 && (p->height & 1) == 0 &&
         p->size >= PictureBytes(p->width, p->height);
}

bool IsValidPicture(const MPROC_PICTURE* p) { return p && p->data && HasValidShape(p); }

}  // namespace mproc

const char* MPROC_ResultText(int32_t code) {
  switch (code) {
    case MPROC_OK: return "Success";
    case MPROC_ERR_MEMORY: return "Out of memory";
    case MPROC_ERR_HANDLE: return "Null handle";
    case MPROC_ERR_ARGUMENT: return "Invalid argument";
    case MPROC_ERR_FONT: return "Font cannot be loaded or sized";
    case MPROC_ERR_SIZE: return "Invalid size";
    case MPROC_ERR_PROCESSOR: return "Audio processor refused the format or failed";
    default: return "unknown result code";
  }
}

int32_t MPROC_Create(MPROC_CONTEXT** out) {
  if (!out) return MPROC_ERR_ARGUMENT;
  MPROC_CONTEXT* ctx = new (std::nothrow) MPROC_CONTEXT;
  if (!ctx) return MPROC_ERR_MEMORY;
  memset(ctx, 0, sizeof(*ctx));
  *out = ctx;
  return MPROC_OK;
}

int32_t MPROC_Destroy(MPROC_CONTEXT* ctx) {
  if (!ctx) return MPROC_OK;
  mproc::CloseFont(ctx);
  mproc::ReleaseVolume(&ctx->volume);
  mproc::ReleaseResampler(&ctx->resampler);
  mproc::ReleaseMixer(&ctx->mixer);
  mproc::Release(&ctx->workspace);
  mproc::Release(&ctx->scaled);
  mproc::Release(&ctx->crop);
  delete ctx;
  return MPROC_OK;
}
