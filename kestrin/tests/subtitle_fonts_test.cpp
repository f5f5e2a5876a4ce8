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

// A font file and the face within it that an entry draws with.
struct Face {
  std::string path;
  uint32_t index = 0;
  bool operator<(const Face& o) const { return path != o.path ? path < o.path : index < o.index; }
  bool operator==(const Face& o) const { return path == o.path && index == o.index; }
};

Face FaceOf(uint32_t index) {
  char path[512];
  Face f;
  kstcompose::FontPathFor(index, path, sizeof path, &f.index);
  f.path = path;
  return f;
}

std::string PathOf(uint32_t index) { return FaceOf(index).path; }

// The family and style that the face of the font file names.
std::string FaceName(const Face& f) {
  FcBlanks* blanks = nullptr;
  int count = 0;
  FcPattern* face =
      FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(f.path.c_str()), static_cast<int>(f.index), blanks, &count);
  if (face == nullptr) return std::string();
  FcChar8* family = nullptr;
  FcChar8* style = nullptr;
  std::string name;
  if (FcPatternGetString(face, FC_FAMILY, 0, &family) == FcResultMatch) name = reinterpret_cast<char*>(family);
  if (FcPatternGetString(face, FC_STYLE, 0, &style) == FcResultMatch) name += std::string(":") + reinterpret_cast<char*>(style);
  FcPatternDestroy(face);
  return name;
}

// The luma of text drawn in white at 40 pixels with the face onto a black
// 400 x 64 picture.
std::vector<uint8_t> Draw(const Face& face, const std::u16string& text) {
  const std::string& path = face.path;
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
  list.items[0].fontFace = face.index;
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
      "WenQuanYi Micro Hei", "Noto Sans CJK SC", "Noto Sans CJK SC", "Noto Sans CJK SC", "WenQuanYi Micro Hei"};
  for (uint32_t i = 0; i < kEntries; ++i) {
    SCOPED_TRACE(i);
    const std::string name = FaceName(FaceOf(i));
    EXPECT_EQ(name.rfind(wanted[i], 0), 0u) << name;
    // A collection's face drawn is its Simplified Chinese one.
    if (name.rfind("Noto S", 0) == 0) {
      EXPECT_NE(name.find("CJK SC"), std::string::npos) << name;
    }
  }
  // The heavy styles take the bold faces, their plain kin the regular ones,
  // the print style the medium one.
  EXPECT_NE(FaceName(FaceOf(1)).find("Bold"), std::string::npos);
  EXPECT_NE(FaceName(FaceOf(11)).find("Bold"), std::string::npos);
  EXPECT_EQ(FaceName(FaceOf(12)).find("Bold"), std::string::npos);
  EXPECT_EQ(FaceName(FaceOf(8)).find("Bold"), std::string::npos);
  EXPECT_NE(FaceName(FaceOf(13)).find("Medium"), std::string::npos);
  // Past the table: entry 0.
  EXPECT_EQ(PathOf(kEntries), PathOf(0));
  EXPECT_EQ(PathOf(1000), PathOf(0));
}

TEST(SubtitleFonts, DistinctFacesDrawDistinctGlyphsAndChineseDrawsEverywhereItIsMeantTo) {
  const std::u16string latin = u"Aga Rg 17";
  const std::u16string chinese = u"字幕永远";
  std::map<Face, std::vector<uint8_t>> byFace;
  for (uint32_t i = 0; i < kEntries; ++i) {
    SCOPED_TRACE(i);
    const Face face = FaceOf(i);
    ASSERT_FALSE(face.path.empty());
    const std::vector<uint8_t> picture = Draw(face, latin);
    EXPECT_GT(InkedPixels(picture), 200);
    byFace.emplace(face, picture);
    // The Latin-only faces (Times, Arial and Calibri styles) aside, every
    // entry draws Chinese.
    if (i != 2 && i != 4 && i != 5) {
      EXPECT_GT(InkedPixels(Draw(face, chinese)), 300);
    }
  }
  // At least the eleven faces the table names, each drawing its own picture.
  EXPECT_GE(byFace.size(), 11u);
  for (auto a = byFace.begin(); a != byFace.end(); ++a)
    for (auto b = std::next(a); b != byFace.end(); ++b)
      EXPECT_NE(a->second, b->second) << a->first.path << " " << b->first.path;
}

// The seven faces the subtitle bar offers (its font numbers): each draws a
// Chinese text and a Latin one in pixels of its own.
TEST(SubtitleFonts, TheSevenOfferedFacesDrawDistinctPixels) {
  const uint32_t offered[] = {1, 3, 6, 11, 12, 13, 14};
  for (const std::u16string& text : {std::u16string(u"字幕永远"), std::u16string(u"Aga Rg 17")}) {
    std::vector<std::vector<uint8_t>> drawn;
    for (uint32_t i : offered) drawn.push_back(Draw(FaceOf(i), text));
    for (size_t a = 0; a < drawn.size(); ++a)
      for (size_t b = a + 1; b < drawn.size(); ++b)
        EXPECT_NE(drawn[a], drawn[b]) << "font " << offered[a] << " and font " << offered[b];
  }
}

// Characters whose Simplified Chinese form differs from the Japanese one
// draw in the Simplified Chinese form with every entry of a collection of
// those forms: the same pixels as the font's Simplified Chinese face that
// fontconfig names, other pixels than its Japanese face.
TEST(SubtitleFonts, ChineseCharactersTakeTheSimplifiedChineseForm) {
  const std::u16string text = u"骨直";
  // A private configuration, so nothing of fontconfig stays allocated.
  FcConfig* config = FcInitLoadConfigAndFonts();
  ASSERT_NE(config, nullptr);
  int checked = 0;
  for (uint32_t i = 0; i < kEntries; ++i) {
    const Face face = FaceOf(i);
    const std::string name = FaceName(face);
    if (name.rfind("Noto Sans CJK", 0) != 0 && name.rfind("Noto Serif CJK", 0) != 0) continue;
    SCOPED_TRACE(i);
    ++checked;
    // fontconfig's own Simplified Chinese and Japanese faces of the family
    // and style.
    const std::string family = name.rfind("Noto Sans", 0) == 0 ? "Noto Sans CJK" : "Noto Serif CJK";
    const std::string style = name.substr(name.find(':') + 1);
    auto faceOf = [&](const std::string& pattern) {
      Face f;
      FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str()));
      FcConfigSubstitute(config, p, FcMatchPattern);
      FcDefaultSubstitute(p);
      FcResult r;
      FcPattern* m = FcFontMatch(config, p, &r);
      FcChar8* file = nullptr;
      int index = 0;
      if (m && FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch) f.path = reinterpret_cast<char*>(file);
      if (m && FcPatternGetInteger(m, FC_INDEX, 0, &index) == FcResultMatch) f.index = static_cast<uint32_t>(index);
      if (m) FcPatternDestroy(m);
      FcPatternDestroy(p);
      return f;
    };
    const Face sc = faceOf(family + " SC:style=" + style);
    const Face jp = faceOf(family + " JP:style=" + style);
    EXPECT_EQ(sc.path, face.path);
    EXPECT_NE(sc.index, jp.index);
    const std::vector<uint8_t> drawn = Draw(face, text);
    EXPECT_GT(InkedPixels(drawn), 300);
    EXPECT_EQ(drawn, Draw(sc, text));
    EXPECT_NE(drawn, Draw(jp, text));
  }
  FcConfigDestroy(config);
  EXPECT_GE(checked, 5);
}

}  // namespace
