// Subtitle text: measuring and drawing UTF-16 texts with FreeType. Glyphs are
// placed by a pen that moves by bearing plus bitmap width (no kerning); a
// space moves it by an eighth of the pixel size. Glyphs are drawn
// hard-edged: every pixel a glyph touches takes the text colour at the text's
// opacity.
#include <string.h>

#include "imaging/src/mproc_internal.h"

namespace {

struct Glyph {
  int32_t left;  // columns between the pen and the bitmap
  int32_t top;   // rows between the line top and the bitmap
  const FT_Bitmap* bitmap;
};

// Loads and renders unit u of the current face; false when it has no glyph
// or the glyph cannot be loaded or rendered.
bool LoadGlyph(MPROC_CONTEXT* ctx, uint16_t u, Glyph* g) {
  const FT_UInt index = FT_Get_Char_Index(ctx->fontFace, u);
  if (index == 0) return false;
  if (FT_Load_Glyph(ctx->fontFace, index, FT_LOAD_DEFAULT) != 0) return false;
  if (FT_Render_Glyph(ctx->glyphSlot, FT_RENDER_MODE_NORMAL) != 0) return false;
  const int32_t s = ctx->fontSize;
  g->top = s - static_cast<int32_t>(ctx->glyphSlot->metrics.horiBearingY / 64);
  // A space has no bitmap whose width could move the pen: its gap is an
  // eighth of the pixel size, the same in every face.
  g->left = u == 0x20 ? s / 8 : static_cast<int32_t>(ctx->glyphSlot->metrics.horiBearingX / 64);
  g->bitmap = &ctx->glyphSlot->bitmap;
  return true;
}

int32_t DrawItem(MPROC_CONTEXT* ctx, const MPROC_TEXT_ITEM* item, MPROC_PICTURE* p) {
  if (!item->text || item->x < 0 || item->y < 0 || item->x >= p->width || item->y >= p->height)
    return MPROC_ERR_ARGUMENT;
  const uint32_t a = item->colour >> 24;
  if (a == 0) return MPROC_OK;
  uint8_t Y, cb, cr;
  MPROC_RgbToYuv(item->colour & 0xFF, (item->colour >> 8) & 0xFF, (item->colour >> 16) & 0xFF, &Y,
                 &cb, &cr);
  const int32_t w = p->width, h = p->height;
  const int64_t area = static_cast<int64_t>(w) * h;
  uint8_t* luma = p->data;
  const bool cbFirst = p->chromaOrder == MPROC_CB_FIRST;
  uint8_t* vPlane = luma + (cbFirst ? 5 * area / 4 : area);
  uint8_t* uPlane = luma + (cbFirst ? area : 5 * area / 4);
  int32_t pen = item->x;
  for (const uint16_t* u = item->text; *u; ++u) {
    Glyph g;
    if (!LoadGlyph(ctx, *u, &g)) continue;
    const int32_t bw = static_cast<int32_t>(g.bitmap->width), rows = static_cast<int32_t>(g.bitmap->rows);
    if (static_cast<int64_t>(pen) + g.left + bw > w || static_cast<int64_t>(item->y) + g.top + rows > h)
      break;
    const int32_t x0 = pen + g.left;
    for (int32_t r = 0; r < rows; ++r) {
      const int32_t py = item->y + g.top + r;
      if (py < 0 || py >= h) continue;  // a bearing above the line at the top edge
      const uint8_t* cov = g.bitmap->buffer + static_cast<int64_t>(r) * g.bitmap->pitch;
      for (int32_t k = 0; k < bw; ++k) {
        const int32_t px = x0 + k;
        if (!cov[k] || px < 0 || px >= w) continue;
        uint8_t& l = luma[static_cast<int64_t>(py) * w + px];
        l = mproc::Blend(l, Y, a);
        const int64_t c = static_cast<int64_t>(py / 2) * (w / 2) + px / 2;
        vPlane[c] = mproc::Blend(vPlane[c], cr, a);
        uPlane[c] = mproc::Blend(uPlane[c], cb, a);
      }
    }
    pen = x0 + bw;
  }
  return MPROC_OK;
}

}  // namespace

namespace mproc {

void CloseFont(MPROC_CONTEXT* ctx) {
  if (ctx->fontFace) FT_Done_Face(ctx->fontFace);
  if (ctx->fontLibrary) FT_Done_FreeType(ctx->fontLibrary);
  ctx->fontFace = nullptr;
  ctx->fontLibrary = nullptr;
  ctx->glyphSlot = nullptr;
  ctx->fontSize = 0;
  ctx->fontFaceIndex = 0;
  ctx->fontPath[0] = '\0';
}

int32_t LoadFont(MPROC_CONTEXT* ctx, const char* path, uint32_t face, int32_t size) {
  if (!ctx) return MPROC_ERR_HANDLE;
  if (!path || size < 1 || strlen(path) >= sizeof(ctx->fontPath) || face > 0xFFFF) return MPROC_ERR_ARGUMENT;
  if (ctx->fontFace && size == ctx->fontSize && face == ctx->fontFaceIndex && strcmp(path, ctx->fontPath) == 0)
    return MPROC_OK;
  CloseFont(ctx);
  if (FT_Init_FreeType(&ctx->fontLibrary) != 0) {
    ctx->fontLibrary = nullptr;
    return MPROC_ERR_FONT;
  }
  if (FT_New_Face(ctx->fontLibrary, path, static_cast<FT_Long>(face), &ctx->fontFace) != 0) {
    ctx->fontFace = nullptr;
    CloseFont(ctx);
    return MPROC_ERR_FONT;
  }
  if (FT_Select_Charmap(ctx->fontFace, FT_ENCODING_UNICODE) != 0 ||
      FT_Set_Char_Size(ctx->fontFace, size, size, 300, 300) != 0 ||
      FT_Set_Pixel_Sizes(ctx->fontFace, static_cast<FT_UInt>(size), static_cast<FT_UInt>(size)) != 0) {
    CloseFont(ctx);
    return MPROC_ERR_FONT;
  }
  ctx->glyphSlot = ctx->fontFace->glyph;
  ctx->fontSize = size;
  ctx->fontFaceIndex = face;
  memcpy(ctx->fontPath, path, strlen(path) + 1);
  return MPROC_OK;
}

}  // namespace mproc

int32_t MPROC_SetFont(MPROC_CONTEXT* ctx, const char* path, int32_t size) {
  return mproc::LoadFont(ctx, path, 0, size);
}

int32_t MPROC_GetTextSize(MPROC_CONTEXT* ctx, const MPROC_TEXT_ITEM* item, int32_t* width,
                          int32_t* height) {
  if (!ctx) return MPROC_ERR_HANDLE;
  if (!item || !item->text || !width || !height) return MPROC_ERR_ARGUMENT;
  const int32_t r = mproc::LoadFont(ctx, item->fontPath, item->fontFace, item->fontSize);
  if (r != MPROC_OK) return r;
  int32_t W = 0, H = 0;
  for (const uint16_t* u = item->text; *u; ++u) {
    Glyph g;
    if (!LoadGlyph(ctx, *u, &g)) continue;
    W += g.left + static_cast<int32_t>(g.bitmap->width);
    const int32_t bottom = g.top + static_cast<int32_t>(g.bitmap->rows);
    if (bottom > H) H = bottom;
  }
  *width = item->fontSize / 8 + W;
  *height = item->fontSize / 8 + H;
  return MPROC_OK;
}

int32_t MPROC_DrawText(MPROC_CONTEXT* ctx, const MPROC_TEXT_LIST* list, MPROC_PICTURE* picture) {
  if (!ctx) return MPROC_ERR_HANDLE;
  if (!list || list->count < 1 || list->count > MPROC_MAX_ITEMS || !mproc::IsValidPicture(picture))
    return MPROC_ERR_ARGUMENT;
  for (int32_t i = 0; i < list->count; ++i) {
    const MPROC_TEXT_ITEM* item = &list->items[i];
    int32_t r = mproc::LoadFont(ctx, item->fontPath, item->fontFace, item->fontSize);
    if (r == MPROC_OK) r = DrawItem(ctx, item, picture);
    if (r != MPROC_OK) return r;
  }
  return MPROC_OK;
}
