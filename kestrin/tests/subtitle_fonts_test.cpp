// The subtitle font table: every entry resolves to an installed free face of
// its style, one text drawn with each entry looks different wherever the
// faces differ, and Chinese text draws in every entry meant for it.
#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

#include <map>
#include <string>
#include <vector>

#include "composer.h"
#include "mproc.h"

namespace {

constexpr uint32_t kEntries = 15;

std::string PathOf(uint32_t index) {
  char path[512];
  kstcompose::FontPathFor(index, path, sizeof path);
  return path;
}

// The family and style the font file names (face 0, the face drawn).
std::string FaceName(const std::string& path) {
  FcBlanks* blanks = nullptr;
  int count = 0;
  FcPattern* face = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(path.c_str()), 0, blanks, &count);
  if (face == nullptr) return std::string();
  FcChar8* family = nullptr;
  FcChar8* style = nullptr;
  std::string name;
  if (FcPatternGetString(face, FC_FAMILY, 0, &family) == FcResultMatch) name = reinterpret_cast<char*>(family);
  if (FcPatternGetString(face, FC_STYLE, 0, &style) == FcResultMatch) name += std::string(":") + reinterpret_cast<char*>(style);
  FcPatternDestroy(face);
  return name;
}

// The luma of text drawn in white at 40 pixels with the file's face onto a
// black 400 x 64 picture.
std::vector<uint8_t> Draw(const std::string& path, const std::u16string& text) {
  const int w = 400, h = 64;
  std::vector<uint8_t> buf(static_cast<size_t>(w) * h * 3 / 2, 128);
  std::fill(buf.begin(), buf.begin() + w * h, 0);
  MPROC_PICTURE picture{};
  picture.data = buf.data();
  picture.size = static_cast<int32_t>(buf.size());
  picture.width = w;
  picture.height = h;
  MPROC_TEXT_LIST list{};
  list.count = 1;
  list.items[0].text = reinterpret_cast<const uint16_t*>(text.c_str());
  list.items[0].fontPath = path.c_str();
  list.items[0].x = 4;
  list.items[0].y = 8;
  list.items[0].fontSize = 40;
  list.items[0].colour = 0xFFFFFFFFu;
  MPROC_CONTEXT* ctx = nullptr;
  EXPECT_EQ(MPROC_Create(&ctx), MPROC_OK);
  EXPECT_EQ(MPROC_DrawText(ctx, &list, &picture), MPROC_OK) << path;
  MPROC_Destroy(ctx);
  buf.resize(static_cast<size_t>(w) * h);
  return buf;
}

int InkedPixels(const std::vector<uint8_t>& luma) {
  int n = 0;
  for (uint8_t v : luma) n += v > 64;
  return n;
}

TEST(SubtitleFonts, EachEntryIsTheFreeFaceOfItsStyle) {
  // Entry: the family (and style) of the face it must draw with.
  const char* const wanted[kEntries] = {
      "Noto Serif CJK", "Noto Serif CJK", "Liberation Serif", "WenQuanYi Zen Hei", "Liberation Sans",
      "Carlito",        "AR PL UMing",    "AR PL UKai",       "Noto Serif CJK",    "WenQuanYi Micro Hei",
      "WenQuanYi Micro Hei", "Noto Sans CJK", "Noto Sans CJK", "WenQuanYi Zen Hei", "WenQuanYi Micro Hei"};
  for (uint32_t i = 0; i < kEntries; ++i) {
    SCOPED_TRACE(i);
    const std::string name = FaceName(PathOf(i));
    EXPECT_EQ(name.rfind(wanted[i], 0), 0u) << name;
  }
  // The heavy styles take the bold faces, their plain kin the regular ones.
  EXPECT_NE(FaceName(PathOf(1)).find("Bold"), std::string::npos);
  EXPECT_NE(FaceName(PathOf(11)).find("Bold"), std::string::npos);
  EXPECT_EQ(FaceName(PathOf(12)).find("Bold"), std::string::npos);
  EXPECT_EQ(FaceName(PathOf(8)).find("Bold"), std::string::npos);
  // Past the table: entry 0.
  EXPECT_EQ(PathOf(kEntries), PathOf(0));
  EXPECT_EQ(PathOf(1000), PathOf(0));
}

TEST(SubtitleFonts, DistinctFacesDrawDistinctGlyphsAndChineseDrawsEverywhereItIsMeantTo) {
  const std::u16string latin = u"Aga Rg 17";
  const std::u16string chinese = u"字幕永远";
  std::map<std::string, std::vector<uint8_t>> byFace;
  for (uint32_t i = 0; i < kEntries; ++i) {
    SCOPED_TRACE(i);
    const std::string path = PathOf(i);
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> picture = Draw(path, latin);
    EXPECT_GT(InkedPixels(picture), 200);
    byFace.emplace(path, picture);
    // The Latin-only faces (Times, Arial and Calibri styles) aside, every
    // entry draws Chinese.
    if (i != 2 && i != 4 && i != 5) EXPECT_GT(InkedPixels(Draw(path, chinese)), 300);
  }
  // At least the ten faces the table names, each drawing its own picture.
  EXPECT_GE(byFace.size(), 10u);
  for (auto a = byFace.begin(); a != byFace.end(); ++a)
    for (auto b = std::next(a); b != byFace.end(); ++b) EXPECT_NE(a->second, b->second) << a->first << " " << b->first;
}

}  // namespace
