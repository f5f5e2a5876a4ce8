// Overlay, blend and tint of 4:2:0 pictures; the colour conversion that text
// drawing shares.
#include <string.h>

#include "imaging/src/mproc_internal.h"

namespace {

uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Blends S into D at (x, y) with opacity a. Parts of S outside D are left
// out on all four sides.
void Place(const MPROC_PICTURE* s, MPROC_PICTURE* d, int32_t x, int32_t y, uint32_t a) {
  if (a == 0) return;
  // A negative origin skips that part of S: x = -3 starts at column 3 of S, which lands on column
  // 0 of D.
  const int32_t c0 = x < 0 ? -x : 0, r0 = y < 0 ? -y : 0;
  // Exclusive ends in S, summed in 64 bits so a large x cannot overflow. When S lies wholly
  // outside D, the end is not above the start and nothing is drawn.
  const int32_t cw = static_cast<int64_t>(s->width) + x > d->width ? d->width - x : s->width;
  const int32_t ch = static_cast<int64_t>(s->height) + y > d->height ? d->height - y : s->height;
  const int64_t dArea = static_cast<int64_t>(d->width) * d->height;
  const int64_t sArea = static_cast<int64_t>(s->width) * s->height;
  const int32_t dcw = d->width / 2, scw = s->width / 2;
  for (int32_t r = r0; r < ch; ++r) {
    uint8_t* dy = d->data + static_cast<int64_t>(y + r) * d->width + x;
    const uint8_t* sy = s->data + static_cast<int64_t>(r) * s->width;
    const int64_t dRow = static_cast<int64_t>((y + r) / 2) * dcw, sRow = static_cast<int64_t>(r / 2) * scw;
    for (int plane = 0; plane < 2; ++plane) {
      // Chroma planes are paired by position without reading chromaOrder, so S and D must store
      // them in the same order.
      uint8_t* dc = d->data + (plane == 0 ? dArea : 5 * dArea / 4) + dRow;
      const uint8_t* sc = s->data + (plane == 0 ? sArea : 5 * sArea / 4) + sRow;
      // Steps over luma columns, so a chroma sample is blended once for each luma pixel drawn over
      // it, up to four times. At opacity 255 the last write stands.
      for (int32_t c = c0; c < cw; ++c) {
        uint8_t& t = dc[(x + c) / 2];
        t = mproc::Blend(t, sc[c / 2], a);
      }
    }
    for (int32_t c = c0; c < cw; ++c) dy[c] = mproc::Blend(dy[c], sy[c], a);
  }
}

bool IsPlaceable(const MPROC_PICTURE* s) { return s && s->data && mproc::HasValidShape(s); }

}  // namespace

// Fixed point with 16 fraction bits. The luma weights sum to 65536, so white gives 255; pure red
// gives y 76, cb 84, cr 255.
void MPROC_RgbToYuv(uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  const int32_t R = r, G = g, B = b;
  *y = Clamp255((19595 * R + 38470 * G + 7471 * B) >> 16);
  *cb = Clamp255(((-11076 * R - 21692 * G + 32798 * B) >> 16) + 128);
  *cr = Clamp255(((32798 * R - 27460 * G - 5308 * B) >> 16) + 128);
}

int32_t MPROC_OverlayPictures(MPROC_CONTEXT* ctx, const MPROC_PICTURE_LIST* list,
                              MPROC_PICTURE* picture) {
  if (!ctx) return MPROC_ERR_HANDLE;
  if (!list || list->count < 1 || list->count > MPROC_MAX_ITEMS || !mproc::IsValidPicture(picture))
    return MPROC_ERR_ARGUMENT;
  for (int32_t i = 0; i < list->count; ++i) {
    const MPROC_PICTURE* item = &list->items[i];
    if (!IsPlaceable(item)) return MPROC_ERR_ARGUMENT;
    // Items go down in list order, so later ones cover earlier ones. A bad item ends the call with
    // those before it already drawn.
    Place(item, picture, item->boxX, item->boxY, 255);
  }
  return MPROC_OK;
}

int32_t MPROC_BlendPicture(MPROC_CONTEXT* ctx, uint32_t opacity, MPROC_PICTURE* top,
                           MPROC_PICTURE* picture) {
  if (!ctx) return MPROC_ERR_HANDLE;
  if (!mproc::IsValidPicture(picture) || !IsPlaceable(top)) return MPROC_ERR_ARGUMENT;
  // Only the low eight bits count, so an opacity of 256 acts as 0 and changes nothing.
  Place(top, picture, 0, 0, opacity & 0xFF);
  return MPROC_OK;
}

int32_t MPROC_TintPicture(MPROC_CONTEXT* ctx, uint32_t opacity, const uint8_t* rgb,
                          MPROC_PICTURE* picture) {
  if (!ctx) return MPROC_ERR_HANDLE;
  if (!mproc::IsValidPicture(picture) || !rgb) return MPROC_ERR_ARGUMENT;
  const uint32_t a = opacity & 0xFF;
  if (a == 0) return MPROC_OK;
  uint8_t y, cb, cr;
  MPROC_RgbToYuv(rgb[0], rgb[1], rgb[2], &y, &cb, &cr);
  const int64_t area = static_cast<int64_t>(picture->width) * picture->height;
  uint8_t* luma = picture->data;
  const bool cbFirst = picture->chromaOrder == MPROC_CB_FIRST;
  // chromaOrder decides which plane comes first. For a 4 x 4 picture the planes start at bytes 16
  // and 20.
  uint8_t* v = luma + (cbFirst ? 5 * area / 4 : area);
  uint8_t* u = luma + (cbFirst ? area : 5 * area / 4);
  // Full opacity gives the same bytes as blending, without reading the old ones.
  if (a == 255) {
    memset(luma, y, static_cast<size_t>(area));
    memset(v, cr, static_cast<size_t>(area / 4));
    memset(u, cb, static_cast<size_t>(area / 4));
    return MPROC_OK;
  }
  for (int64_t i = 0; i < area; ++i) luma[i] = mproc::Blend(luma[i], y, a);
  for (int64_t i = 0; i < area / 4; ++i) {
    v[i] = mproc::Blend(v[i], cr, a);
    u[i] = mproc::Blend(u[i], cb, a);
  }
  return MPROC_OK;
}
