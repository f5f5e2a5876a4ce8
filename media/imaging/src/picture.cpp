// Scaling, centred aspect crops and crop-and-scale of 4:2:0 pictures.
#include <string.h>

#include "imaging/src/mproc_internal.h"

namespace {

using mproc::PictureBytes;

// Resizes the three planes of data (w x h) to bw x bh through the handle's
// scaled-picture buffer and copies the result back into data.
int32_t ScalePlanes(MPROC_CONTEXT* ctx, uint8_t* data, int32_t w, int32_t h, int32_t bw,
                    int32_t bh) {
  int32_t bytes = 0;
  // One workspace size serves all three calls below, because RSZ_GetMemSize also allows for the
  // half-size planes.
  if (RSZ_GetMemSize(&bytes, w, h, bw, bh) != 0) return MPROC_ERR_SIZE;
  const int64_t out = PictureBytes(bw, bh);
  if (!mproc::Grow(&ctx->workspace, bytes) || !mproc::Grow(&ctx->scaled, out))
    return MPROC_ERR_MEMORY;
  uint8_t* ws = ctx->workspace.data;
  uint8_t* dst = ctx->scaled.data;
  const int64_t srcArea = static_cast<int64_t>(w) * h, dstArea = static_cast<int64_t>(bw) * bh;
  const int32_t cw = w / 2, ch = h / 2, cbw = bw / 2, cbh = bh / 2;
  // The result is built in the handle's buffer because source and destination share data. If a
  // plane fails, the caller's pixels are still unchanged.
  if (RSZ_ResizePlane(ws, data, w, dst, bw, w, h, bw, bh) != 0 ||
      RSZ_ResizePlane(ws, data + 5 * srcArea / 4, cw, dst + 5 * dstArea / 4, cbw, cw, ch, cbw, cbh) != 0 ||
      RSZ_ResizePlane(ws, data + srcArea, cw, dst + dstArea, cbw, cw, ch, cbw, cbh) != 0)
    return MPROC_ERR_SIZE;
  // Nothing here checks that data can hold out bytes; the caller must have done so.
  memcpy(data, dst, static_cast<size_t>(out));
  return MPROC_OK;
}

}  // namespace

int32_t MPROC_ScalePicture(MPROC_CONTEXT* ctx, MPROC_PICTURE* p) {
  if (!ctx) return MPROC_ERR_HANDLE;
  // An odd box is refused because the chroma planes are half as wide and high. A zero side is
  // even, so it passes here and gets the size code below.
  if (!mproc::IsValidPicture(p) || (p->boxWidth & 1) || (p->boxHeight & 1))
    return MPROC_ERR_ARGUMENT;
  if (p->width < 1 || p->height < 1 || p->boxWidth < 1 || p->boxHeight < 1) return MPROC_ERR_SIZE;
  // The new picture must fit the caller's buffer.
  if (p->size < PictureBytes(p->boxWidth, p->boxHeight)) return MPROC_ERR_ARGUMENT;
  const int32_t r = ScalePlanes(ctx, p->data, p->width, p->height, p->boxWidth, p->boxHeight);
  if (r != MPROC_OK) return r;
  // The record changes only after success. size becomes the packed size and so the new limit:
  // after 640 x 480 is scaled to 320 x 240 it is 115200, and scaling back up is refused unless the
  // caller raises size again.
  p->size = static_cast<int32_t>(PictureBytes(p->boxWidth, p->boxHeight));
  p->height = p->boxHeight;
  p->width = p->boxWidth;
  return MPROC_OK;
}

int32_t MPROC_CropToAspect(MPROC_CONTEXT* ctx, int32_t aspect, MPROC_PICTURE* p) {
  if (!ctx) return MPROC_ERR_HANDLE;
  if (!mproc::IsValidPicture(p)) return MPROC_ERR_ARGUMENT;
  // The cut is never larger than the picture, so p->size bytes are enough for it.
  if (!mproc::Grow(&ctx->crop, p->size)) return MPROC_ERR_MEMORY;
  if (aspect != 1 && aspect != 2) return MPROC_ERR_ARGUMENT;
  const int32_t w = p->width, h = p->height;
  // Aspect 1 is 4:3 and aspect 2 is 16:9.
  const int32_t aw = aspect == 1 ? 4 : 16, ah = aspect == 1 ? 3 : 9;
  int32_t newW, newH;
  // Tall enough for the full width, so rows are cut: 640 x 480 at 16:9 compares 853 with 640 and
  // becomes 640 x 360. Otherwise columns go: 1920 x 1080 at 4:3 becomes 1440 x 1080. The side that
  // leads is first rounded down to a multiple of its ratio term.
  if (static_cast<int64_t>(h) * aw / ah >= w) {
    newW = w / aw * aw;
    newH = static_cast<int32_t>(static_cast<int64_t>(newW) * ah / aw);
  } else {
    newH = h / ah * ah;
    newW = static_cast<int32_t>(static_cast<int64_t>(newH) * aw / ah);
  }
  // Both sides even, so the cut is a 4:2:0 picture the scaler accepts.
  newW &= ~1;
  newH &= ~1;
  if (newH > h || newW > w) return MPROC_ERR_SIZE;
  // The picture already has the aspect, so neither pixels nor record are touched.
  if (newW == w && newH == h) return MPROC_OK;
  int32_t x0 = newW != w ? (w - newW) / 2 : 0;
  int32_t y0 = newH != h ? (h - newH) / 2 : 0;
  // An even origin keeps luma and chroma aligned, since the chroma cut starts at exactly x0 / 2
  // and y0 / 2.
  x0 &= ~1;
  y0 &= ~1;
  const uint8_t* src = p->data;
  uint8_t* dst = ctx->crop.data;
  for (int32_t r = 0; r < newH; ++r)
    memcpy(dst + static_cast<int64_t>(r) * newW, src + static_cast<int64_t>(y0 + r) * w + x0,
           static_cast<size_t>(newW));
  const int64_t srcArea = static_cast<int64_t>(w) * h, dstArea = static_cast<int64_t>(newW) * newH;
  for (int plane = 0; plane < 2; ++plane) {
    const uint8_t* sp = src + (plane == 0 ? srcArea : 5 * srcArea / 4);
    uint8_t* dp = dst + (plane == 0 ? dstArea : 5 * dstArea / 4);
    for (int32_t r = 0; r < newH / 2; ++r)
      memcpy(dp + static_cast<int64_t>(r) * (newW / 2),
             sp + static_cast<int64_t>(y0 / 2 + r) * (w / 2) + x0 / 2, static_cast<size_t>(newW / 2));
  }
  p->width = newW;
  p->height = newH;
  p->size = static_cast<int32_t>(PictureBytes(newW, newH));
  // Uses the size just set, which is the packed length of the cut in the crop buffer.
  memcpy(p->data, dst, static_cast<size_t>(p->size));
  return MPROC_OK;
}

int32_t MPROC_CropScale(MPROC_CONTEXT* ctx, MPROC_PICTURE* source, MPROC_PICTURE* target) {
  if (!ctx) return MPROC_ERR_HANDLE;
  if (!mproc::IsValidPicture(source) || !mproc::IsValidPicture(target)) return MPROC_ERR_ARGUMENT;
  // The source's box says what to cut; the target's own box, read further down, says how large the
  // result is to be.
  const int32_t bx = source->boxX, by = source->boxY, bw = source->boxWidth, bh = source->boxHeight;
  if (bx < 0 || by < 0 || static_cast<int64_t>(bx) + bw > source->width ||
      static_cast<int64_t>(by) + bh > source->height)
    return MPROC_ERR_ARGUMENT;
  if (bw < 1 || bh < 1) return MPROC_ERR_SIZE;
  // The packed box is written into target's data first.
  if (target->size < PictureBytes(bw, bh)) return MPROC_ERR_ARGUMENT;

  const int32_t sw = source->width;
  const int64_t srcArea = static_cast<int64_t>(sw) * source->height;
  const int64_t boxArea = static_cast<int64_t>(bw) * bh;
  const uint8_t* s = source->data;
  uint8_t* d = target->data;
  for (int32_t i = 0; i < bh; ++i)
    memcpy(d + static_cast<int64_t>(i) * bw, s + static_cast<int64_t>(by + i) * sw + bx,
           static_cast<size_t>(bw));
  // Each chroma sample of the box comes from the last luma position of its
  // 2 x 2 block, so an odd box origin takes the sample under that position.
  for (int plane = 0; plane < 2; ++plane) {
    const uint8_t* sp = s + (plane == 0 ? srcArea : 5 * srcArea / 4);
    uint8_t* dp = d + (plane == 0 ? boxArea : 5 * boxArea / 4);
    for (int32_t r = 0; r < bh / 2; ++r) {
      // With by = 2 the first block covers rows 2 and 3 and takes chroma row 1; with by = 3 it
      // covers rows 3 and 4 and takes row 2. Columns follow the same rule.
      const uint8_t* srow = sp + static_cast<int64_t>((by + 2 * r + 1) / 2) * (sw / 2);
      uint8_t* drow = dp + static_cast<int64_t>(r) * (bw / 2);
      for (int32_t k = 0; k < bw / 2; ++k) drow[k] = srow[(bx + 2 * k + 1) / 2];
    }
  }
  // The packed box already has the wanted size, so the scaler is skipped and only the record is
  // updated.
  if (target->boxWidth == bw && target->boxHeight == bh) {
    target->width = bw;
    target->height = bh;
    target->size = static_cast<int32_t>(PictureBytes(bw, bh));
    return MPROC_OK;
  }
  // Scaling works on a copy of the record that still carries target's size, so the room check sees
  // the caller's full buffer. On failure target's fields stay as they were, but its pixels already
  // hold the packed box.
  MPROC_PICTURE box = *target;
  box.width = bw;
  box.height = bh;
  const int32_t r = MPROC_ScalePicture(ctx, &box);
  if (r != MPROC_OK) return r;
  target->width = box.width;
  target->height = box.height;
  target->size = box.size;
  return MPROC_OK;
}
