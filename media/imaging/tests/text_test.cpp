// Subtitle text with DejaVu (and a Chinese face), checked against FreeType's
// own glyph metrics and bitmaps: measured sizes and the pixels drawn at the
// positions the pen model gives.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mproc.h"
#include "imaging/tests/mproc_test_util.h"

namespace {

// Resolves a fontconfig pattern to a file path, or to an empty string when nothing matches.
// Fontconfig picks the closest font installed, so the result can be another face than the one
// asked for.
std::string FontFile(const char* pattern) {
  FcInit();
  FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
  // Both substitutions have to run before FcFontMatch, which expects a completed pattern.
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult r;
  FcPattern* m = FcFontMatch(nullptr, p, &r);
  std::string path;
  FcChar8* file = nullptr;
  // The string belongs to the matched pattern, so it is copied into path before that pattern is
  // destroyed.
  if (m && FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch) path = reinterpret_cast<char*>(file);
  if (m) FcPatternDestroy(m);
  FcPatternDestroy(p);
  FcFini();
  return path;
}

// Turns literals into strings, so that a braced list of them can be looped over as std::u16string.
std::u16string U(const char16_t* s) { return s; }

using Handle = mproc_test::MprocHandle;

// One glyph as FreeType renders it at pixel size s.
struct RefGlyph {
  // Stays false when the face has no such character or it fails to load or render; the pen model
  // then skips it.
  bool present = false;
  // left is counted from the pen and top from the item's y downwards, not from the baseline.
  int left = 0, top = 0, width = 0, rows = 0;
  std::vector<uint8_t> cover;  // rows x width
};

struct RefFace {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  int s;
  RefFace(const std::string& path, int size) : s(size) {
    FT_Init_FreeType(&lib);
    FT_New_Face(lib, path.c_str(), 0, &face);
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    FT_Set_Pixel_Sizes(face, size, size);
  }
  // The face goes first, because it belongs to the library.
  ~RefFace() {
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
  }
  RefGlyph Get(char16_t u) {
    RefGlyph g;
    const FT_UInt i = FT_Get_Char_Index(face, u);
    // Index 0 is FreeType's missing glyph, and any non-zero return of the two calls is an error.
    if (!i || FT_Load_Glyph(face, i, FT_LOAD_DEFAULT) || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL))
      return g;
    const FT_GlyphSlot sl = face->glyph;
    g.present = true;
    // Metrics come in 64ths of a pixel. The baseline lies s below the item's y, so at size 32 a
    // bearing of 1536, or 24 pixels, puts the glyph's top 8 rows down.
    g.top = s - static_cast<int>(sl->metrics.horiBearingY / 64);
    // A space moves the pen by an eighth of the pixel size.
    g.left = u == u' ' ? s / 8 : static_cast<int>(sl->metrics.horiBearingX / 64);
    g.width = static_cast<int>(sl->bitmap.width);
    g.rows = static_cast<int>(sl->bitmap.rows);
    // Copied row by row, since the bitmap's pitch may be larger than its width while cover is
    // packed.
    for (int r = 0; r < g.rows; ++r)
      for (int k = 0; k < g.width; ++k) g.cover.push_back(sl->bitmap.buffer[r * sl->bitmap.pitch + k]);
    return g;
  }
};

// The item only points into text and font, so both strings must outlive it. That is why the tests
// keep them in named variables.
MPROC_TEXT_ITEM Item(const std::u16string& text, const std::string& font, int size, int x, int y,
                     uint32_t colour) {
  MPROC_TEXT_ITEM it{};
  it.text = reinterpret_cast<const uint16_t*>(text.c_str());
  it.fontPath = font.c_str();
  it.fontSize = size;
  it.x = x;
  it.y = y;
  it.colour = colour;
  return it;
}

// A grey picture (luma 40) to draw on.
struct Picture : mproc_test::MprocPicture {
  Picture(int w, int h) : MprocPicture(w, h, 40, 128, 128) {}
};

// The luma mask the pen model gives for text at (x, y): 1 where a glyph
// pixel with coverage lands; clipped counts those above or left of the
// picture.
std::vector<uint8_t> Mask(RefFace& f, const std::u16string& text, int x, int y, int w, int h,
                          int* clipped) {
  *clipped = 0;
  std::vector<uint8_t> m(static_cast<size_t>(w) * h, 0);
  int pen = x;
  for (char16_t u : text) {
    RefGlyph g = f.Get(u);
    // A character the face lacks draws nothing and does not move the pen.
    if (!g.present) continue;
    // The first glyph that would cross the right or bottom edge ends the text; narrower ones after
    // it are not tried.
    if (pen + g.left + g.width > w || y + g.top + g.rows > h) break;
    for (int r = 0; r < g.rows; ++r)
      for (int k = 0; k < g.width; ++k) {
        const int py = y + g.top + r, px = pen + g.left + k;
        // Any coverage above 0 counts as a full pixel, so the model has no soft edges.
        if (!g.cover[r * g.width + k]) continue;
        if (py >= 0 && px >= 0)
          m[py * w + px] = 1;
        else
          ++*clipped;
      }
    // The pen moves by bearing plus bitmap width, not by the font's own advance: left 2 and width
    // 15 move it 17.
    pen += g.left + g.width;
  }
  return m;
}

TEST(Text, MeasuresLikeThePenModel) {
  const std::string font = FontFile("DejaVu Sans");
  ASSERT_FALSE(font.empty());
  Handle h;
  for (int s : {12, 24, 48, 72}) {
    RefFace f(font, s);
    for (const std::u16string& t : {U(u"Hello, World"), U(u"gjpqy ÉÅ"), U(u""), U(u"   ")}) {
      int W = 0, H = 0;
      for (char16_t u : t) {
        RefGlyph g = f.Get(u);
        if (!g.present) continue;
        // The same step the pen takes in Mask. The height is the lowest row any glyph reaches, and
        // the measured size adds a margin of s / 8 to both.
        W += g.left + g.width;
        H = std::max(H, g.top + g.rows);
      }
      MPROC_TEXT_ITEM it = Item(t, font, s, 0, 0, 0);
      // Starts at -1, a value no measurement gives, so an output the call leaves unset shows up.
      int32_t w = -1, ht = -1;
      ASSERT_EQ(MPROC_GetTextSize(h.h, &it, &w, &ht), MPROC_OK);
      EXPECT_EQ(w, s / 8 + W) << s;
      EXPECT_EQ(ht, s / 8 + H) << s;
      if (t.empty()) {
        EXPECT_EQ(w, s / 8);
        EXPECT_EQ(ht, s / 8);
      }
    }
  }
  const std::u16string x = u"x";
  const std::string missing = "/nonexistent/font.ttf";
  MPROC_TEXT_ITEM it = Item(x, missing, 20, 0, 0, 0);
  int32_t w, ht;
  EXPECT_EQ(MPROC_GetTextSize(h.h, &it, &w, &ht), MPROC_ERR_FONT);
  // Here the font is good, so the size of 0 is what gets refused.
  it = Item(x, font, 0, 0, 0, 0);
  EXPECT_EQ(MPROC_GetTextSize(h.h, &it, &w, &ht), MPROC_ERR_ARGUMENT);
}

// A space is an eighth of the pixel size wide, whatever the face: three
// spaces at size 64 measure 8 + 3 x 8 = 32; between two words the measured
// widths and the drawn pixels lie s/8 apart (the space's bitmap is empty).
TEST(Text, ASpaceIsAnEighthOfTheSize) {
  const std::string font = FontFile("DejaVu Sans");
  ASSERT_FALSE(font.empty());
  Handle h;
  {
    const std::u16string three = u"   ";
    MPROC_TEXT_ITEM it = Item(three, font, 64, 0, 0, 0);
    int32_t w = 0, ht = 0;
    ASSERT_EQ(MPROC_GetTextSize(h.h, &it, &w, &ht), MPROC_OK);
    EXPECT_EQ(w, 32);
  }
  for (int s : {16, 32, 48, 72}) {
    SCOPED_TRACE(s);
    RefFace f(font, s);
    // An empty bitmap means the space's whole width comes from its s / 8 step.
    ASSERT_EQ(f.Get(u' ').width, 0);
    const std::u16string joined = u"HelloWalk", spaced = u"Hello Walk", two = u"Hello  Walk";
    int32_t wj = 0, ws = 0, w2 = 0, ht = 0;
    MPROC_TEXT_ITEM it = Item(joined, font, s, 0, 0, 0);
    ASSERT_EQ(MPROC_GetTextSize(h.h, &it, &wj, &ht), MPROC_OK);
    it = Item(spaced, font, s, 0, 0, 0);
    ASSERT_EQ(MPROC_GetTextSize(h.h, &it, &ws, &ht), MPROC_OK);
    it = Item(two, font, s, 0, 0, 0);
    ASSERT_EQ(MPROC_GetTextSize(h.h, &it, &w2, &ht), MPROC_OK);
    EXPECT_EQ(ws - wj, s / 8);
    EXPECT_EQ(w2 - wj, 2 * (s / 8));
    // Drawn: the first ink column of "Walk" lies s/8 further right.
    const int W = 800, H = 2 * s;
    // Draws the text on a fresh picture and returns the first column at or after `from` with a
    // pixel that is no longer 40, or -1 when there is none.
    auto firstInkAfter = [&](const std::u16string& text, int from) {
      Picture p(W, H);
      MPROC_TEXT_LIST list{};
      list.count = 1;
      list.items[0] = Item(text, font, s, 0, 0, 0xFFFFFFFFu);
      // EXPECT, because ASSERT returns without a value and the lambda has to return an int.
      EXPECT_EQ(MPROC_DrawText(h.h, &list, &p.rec), MPROC_OK);
      for (int x = from; x < W; ++x)
        for (int y = 0; y < H; ++y)
          if (p.Y(x, y) != 40) return x;
      return -1;
    };
    int32_t wh = 0;
    const std::u16string hello = u"Hello";
    it = Item(hello, font, s, 0, 0, 0);
    ASSERT_EQ(MPROC_GetTextSize(h.h, &it, &wh, &ht), MPROC_OK);
    // Taking off the s / 8 margin of the measured width leaves the pen position. Searching from
    // there passes over the ink of "Hello", so the first hit belongs to "Walk".
    const int helloEnd = wh - s / 8;  // where the pen stands after "Hello"
    EXPECT_EQ(firstInkAfter(spaced, helloEnd) - firstInkAfter(joined, helloEnd), s / 8);
  }
}

TEST(Text, DrawsGlyphPixelsInTheTextColour) {
  // Colours hold opacity in the top byte, then blue, green and red in the lowest.
  struct Case {
    const char* font;
    std::u16string text;
    int size, x, y;
    uint32_t colour;
    uint32_t order = MPROC_CR_FIRST;
  } cases[] = {
      {"DejaVu Sans", u"Subtitle 42", 32, 10, 20, 0xFF0000FFu},       // opaque red
      {"DejaVu Sans", u"Subtitle 42", 32, 10, 20, 0xFF0000FFu, MPROC_CB_FIRST},  // Cb plane first
      {"DejaVu Sans", u"Quiet gjpq", 18, 3, 5, 0x80FFFFFFu},          // half white
      {"DejaVu Sans", u"WWWWWWWWWWWWWWWWWWWW", 40, 200, 10, 0xFF00FF00u},  // cut at the right edge
      {"DejaVu Sans", u"J\u01D7j", 40, 0, 0, 0xFFFFFFFFu},   // clipped left and above
      {"WenQuanYi Micro Hei", u"中文字幕", 36, 8, 40, 0xFFFFFF00u},
  };
  for (const Case& c : cases) {
    const std::string font = FontFile(c.font);
    ASSERT_FALSE(font.empty()) << c.font;
    Handle h;
    Picture p(320, 120);
    p.rec.chromaOrder = c.order;
    MPROC_TEXT_LIST list{};
    list.count = 1;
    list.items[0] = Item(c.text, font, c.size, c.x, c.y, c.colour);
    ASSERT_EQ(MPROC_DrawText(h.h, &list, &p.rec), MPROC_OK);
    RefFace f(font, c.size);
    int clipped = 0;
    const std::vector<uint8_t> m = Mask(f, c.text, c.x, c.y, p.w, p.h, &clipped);
    // Checks the model itself: only the text placed at (0, 0) may lose pixels to the left or
    // above.
    EXPECT_EQ(clipped > 0, c.x == 0 && c.y == 0) << c.font << " " << c.size;
    uint8_t Y, cb, cr;
    MPROC_RgbToYuv(c.colour & 0xFF, (c.colour >> 8) & 0xFF, (c.colour >> 16) & 0xFF, &Y, &cb, &cr);
    const uint32_t a = c.colour >> 24;
    // Integer blend over the grey of 40, rounded down. At opacity 255 it gives Y itself; at 128 it
    // gives (127 * 40 + 128 * Y) / 255.
    const int yDrawn = ((255 - a) * 40 + a * Y) / 255;
    int wrong = 0, drawn = 0;
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x) {
        drawn += m[y * p.w + x];
        // Every pixel is compared, so ink outside the mask counts as wrong too.
        wrong += p.buf[y * p.w + x] != (m[y * p.w + x] ? yDrawn : 40);
      }
    EXPECT_EQ(wrong, 0) << c.font << " " << c.size;
    // Keeps an empty mask from matching an untouched picture.
    EXPECT_GT(drawn, 50);
    // Each chroma sample is blended once per drawn luma pixel of its 2 x 2.
    const size_t area = static_cast<size_t>(p.w) * p.h;
    int wrongChroma = 0;
    for (int cy = 0; cy < p.h / 2; ++cy)
      for (int cx = 0; cx < p.w / 2; ++cx) {
        int v = 128, u = 128;
        // Goes through the 2 x 2 block row by row, blending on top of the previous result. Opaque
        // text settles the sample at the first pixel, while at opacity 128 two drawn pixels leave
        // about a quarter of the starting value.
        for (int k = 0; k < 4; ++k)
          if (m[(2 * cy + k / 2) * p.w + 2 * cx + k % 2]) {
            v = ((255 - a) * v + a * cr) / 255;
            u = ((255 - a) * u + a * cb) / 255;
          }
        const size_t ci = static_cast<size_t>(cy) * (p.w / 2) + cx;
        const size_t first = area + ci, second = area * 5 / 4 + ci;
        // Cr normally lies in the first plane after the luma and Cb in the second; this order
        // swaps them.
        const bool cbFirst = c.order == MPROC_CB_FIRST;
        wrongChroma += p.buf[cbFirst ? second : first] != v || p.buf[cbFirst ? first : second] != u;
      }
    EXPECT_EQ(wrongChroma, 0) << c.font << " " << c.size;
  }
}

TEST(Text, RefusesBadItems) {
  const std::string font = FontFile("DejaVu Sans");
  Handle h;
  Picture p(64, 32);
  const std::vector<uint8_t> orig = p.buf;
  MPROC_TEXT_LIST list{};
  list.count = 1;
  const std::u16string a = u"A";
  list.items[0] = Item(a, font, 16, 64, 0, 0xFFFFFFFFu);  // x at the width
  EXPECT_EQ(MPROC_DrawText(h.h, &list, &p.rec), MPROC_ERR_ARGUMENT);
  // Fully transparent text is accepted and leaves the picture untouched.
  list.items[0] = Item(a, font, 16, 2, 2, 0x00FFFFFFu);  // opacity 0
  EXPECT_EQ(MPROC_DrawText(h.h, &list, &p.rec), MPROC_OK);
  EXPECT_EQ(p.buf, orig);
  for (int count : {0, 20}) {
    list.count = count;
    EXPECT_EQ(MPROC_DrawText(h.h, &list, &p.rec), MPROC_ERR_ARGUMENT);
  }
  // The count is still 20 here, which is refused on its own, so this also shows that the handle is
  // checked first.
  EXPECT_EQ(MPROC_DrawText(nullptr, &list, &p.rec), MPROC_ERR_HANDLE);
}

}  // namespace
