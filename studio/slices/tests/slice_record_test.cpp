// The slice record and its conversion to and from the editing engine's
// records: defaults, copies, every mapped field per kind, rounding of
// milliseconds to the nearest second and ranges fitted to the file's end,
// the 519-byte text limit and the fields only the studio keeps.
#include <gtest/gtest.h>

#include <cstring>

#include "SliceEngineRecord.h"
#include "SliceInfo.h"

namespace {

SliceInfo Slice(int32_t kind, const QString& text) {
  SliceInfo s;
  s.nSliceType = kind;
  s.strFilePath = text;
  return s;
}

TEST(SliceInfo, DefaultsAndIndependentCopies) {
  const SliceInfo d;
  EXPECT_EQ(d.nSliceType, 0);
  EXPECT_TRUE(d.strFilePath.isEmpty());
  EXPECT_EQ(d.nFileTimeLen + d.nSliceBeginTime + d.nSliceTimeLen + d.nGlobalStartTime + d.nVideoKeyFrameNum, 0u);
  EXPECT_EQ(d.fPlaySpeed, 1.0f);
  EXPECT_EQ(d.nTransType, 0u);
  EXPECT_EQ(d.nVideoVolume, 128);
  EXPECT_EQ(d.nAudioVolume, 128);
  EXPECT_FALSE(d.bAudioLightOut);
  EXPECT_EQ(d.nVideoFrontTailType, 0u);
  EXPECT_EQ(d.nSubtitleEffect, 0u);
  EXPECT_EQ(d.nSubtitleFontType, 6u);
  EXPECT_EQ(d.nSubtitleFontSize, 72u);
  EXPECT_EQ(d.nSubtitleXPercent, 3u);
  EXPECT_EQ(d.nSubtitleYPercent, 70u);

  SliceInfo a = Slice(SliceInfo::kSubtitle, QStringLiteral("hello"));
  a.nSubtitleYPercent = 80;
  SliceInfo b(a);
  b.strFilePath[0] = QLatin1Char('j');
  b.nSubtitleYPercent = 10;
  EXPECT_EQ(a.strFilePath, QStringLiteral("hello"));
  EXPECT_EQ(a.nSubtitleYPercent, 80u);
  SliceInfo c;
  c = a;
  c.strFilePath.append(QLatin1Char('!'));
  EXPECT_EQ(a.strFilePath, QStringLiteral("hello"));
  EXPECT_EQ(c.strFilePath, QStringLiteral("hello!"));
  EXPECT_EQ(c.nSubtitleYPercent, 80u);
}

TEST(SliceEngineRecord, KindsAndTextLimits) {
  const struct { int32_t kind; uint32_t engine; } kinds[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {5, 0}, {-1, 0}};
  for (const auto& k : kinds) EXPECT_EQ(SliceEngineRecord::EngineKind(k.kind), k.engine) << k.kind;

  const QString han(173, QChar(0x4E2D));  // 3 bytes each: 519 bytes
  const struct { QString text; bool fits; } texts[] = {
      {QString(), false},
      {QStringLiteral(" "), true},
      {QString(519, QLatin1Char('a')), true},
      {QString(520, QLatin1Char('a')), false},
      {han, true},
      {han + QLatin1Char('a'), false},
  };
  for (const auto& t : texts) {
    EXPECT_EQ(SliceEngineRecord::TextFits(t.text), t.fits) << t.text.toUtf8().size();
    SliceEngineRecord r(KST_SLICE_TEXT);
    EXPECT_EQ(r.FromSliceInfo(Slice(SliceInfo::kSubtitle, t.text)), t.fits);
    if (t.fits) {
      EXPECT_EQ(QByteArray(r.buffer), t.text.toUtf8());
      EXPECT_EQ(r.style.length, t.text.toUtf8().size());
    }
  }
  // A record and an info of different kinds, or a kind the engine lacks.
  SliceEngineRecord music(KST_SLICE_MUSIC);
  EXPECT_FALSE(music.FromSliceInfo(Slice(SliceInfo::kVideo, QStringLiteral("/a.mp4"))));
  SliceEngineRecord none(KST_SLICE_PICTURE);
  EXPECT_FALSE(none.IsValid());
  EXPECT_FALSE(none.FromSliceInfo(Slice(SliceInfo::kStillPicture, QStringLiteral("/a.jpg"))));
}

TEST(SliceEngineRecord, FieldsToTheEngineInMilliseconds) {
  SliceInfo v = Slice(SliceInfo::kVideo, QStringLiteral("/clips/a b.mp4"));
  v.nFileTimeLen = 60;
  v.nSliceBeginTime = 3;
  v.nSliceTimeLen = 7;
  v.nGlobalStartTime = 99;  // computed by the engine: not sent
  v.fPlaySpeed = 1.5f;
  v.nTransType = 2;
  v.nVideoVolume = 64;
  SliceEngineRecord rv(KST_SLICE_VIDEO);
  ASSERT_TRUE(rv.FromSliceInfo(v));
  EXPECT_EQ(rv.Record()->kind, KST_SLICE_VIDEO);
  EXPECT_EQ(rv.Record()->slice, &rv.video);
  EXPECT_STREQ(rv.video.path, "/clips/a b.mp4");
  EXPECT_EQ(rv.video.pathLength, 14u);
  EXPECT_EQ(rv.video.fileLength, 0u);
  EXPECT_EQ(rv.video.start, 0u);
  EXPECT_EQ(rv.video.inPoint, 3000u);
  EXPECT_EQ(rv.video.duration, 7000u);
  EXPECT_EQ(rv.video.volume, 64u);
  EXPECT_EQ(rv.video.speed, 1.5f);
  EXPECT_EQ(rv.video.transition, 2u);

  SliceInfo m = Slice(SliceInfo::kMusic, QStringLiteral("/music/x.mp3"));
  m.nSliceBeginTime = 1;
  m.nSliceTimeLen = 20;
  m.nGlobalStartTime = 5;
  m.nAudioVolume = 100;
  m.bAudioLightOut = true;
  SliceEngineRecord rm(KST_SLICE_MUSIC);
  ASSERT_TRUE(rm.FromSliceInfo(m));
  EXPECT_STREQ(rm.music.path, "/music/x.mp3");
  EXPECT_EQ(rm.music.start, 5000u);
  EXPECT_EQ(rm.music.inPoint, 1000u);
  EXPECT_EQ(rm.music.duration, 20000u);
  EXPECT_EQ(rm.music.volume, 100u);
  EXPECT_EQ(rm.music.fade, 1u);
  EXPECT_EQ(rm.music.fileLength, 0u);

  SliceInfo t = Slice(SliceInfo::kSubtitle, QStringLiteral("字幕 A"));
  t.nSliceTimeLen = 4;
  t.nGlobalStartTime = 12;
  t.nSubtitleEffect = 4;
  t.nSubtitleFontType = 10;
  t.nSubtitleFontSize = 48;
  t.nSubtitleXPercent = 20;
  t.nSubtitleYPercent = 85;
  SliceEngineRecord rt(KST_SLICE_TEXT);
  ASSERT_TRUE(rt.FromSliceInfo(t));
  EXPECT_EQ(rt.text.style, &rt.style);
  EXPECT_EQ(QByteArray(rt.style.text), QStringLiteral("字幕 A").toUtf8());
  EXPECT_EQ(rt.text.start, 12000u);
  EXPECT_EQ(rt.text.duration, 4000u);
  EXPECT_EQ(rt.style.fontSize, 48u);
  EXPECT_EQ(rt.style.x, 20u);
  EXPECT_EQ(rt.style.y, 85u);
  EXPECT_EQ(rt.style.opacity, 255u);
  EXPECT_EQ(rt.style.font, 10u);
  EXPECT_EQ(rt.style.colour, 3u);
  EXPECT_EQ(rt.style.effect, 4u);
}

TEST(SliceEngineRecord, ReadBackRoundsAndKeepsStudioOnlyFields) {
  SliceEngineRecord rv(KST_SLICE_VIDEO);
  EXPECT_EQ(rv.video.pathLength, SliceEngineRecord::kTextBufferSize);  // capacity for the engine to fill
  std::strcpy(rv.buffer, "/clips/c.mp4");
  rv.video.fileLength = 60999;
  rv.video.start = 4500;
  rv.video.inPoint = 1999;
  rv.video.duration = 2999;
  rv.video.volume = 90;
  rv.video.speed = 0.5f;
  rv.video.transition = 1;
  SliceInfo item;  // the item's own record
  item.nVideoKeyFrameNum = 17;
  item.nVideoFrontTailType = 2;
  item.nSubtitleFontSize = 33;
  rv.ToSliceInfo(&item);
  EXPECT_EQ(item.nSliceType, SliceInfo::kVideo);
  EXPECT_EQ(item.strFilePath, QStringLiteral("/clips/c.mp4"));
  EXPECT_EQ(item.nFileTimeLen, 61u);
  EXPECT_EQ(item.nGlobalStartTime, 5u);  // a half rounds up
  EXPECT_EQ(item.nSliceBeginTime, 2u);
  EXPECT_EQ(item.nSliceTimeLen, 3u);  // 2999 ms reads as 3 s, the nearest
  EXPECT_EQ(item.nVideoVolume, 90);
  EXPECT_EQ(item.fPlaySpeed, 0.5f);
  EXPECT_EQ(item.nTransType, 1u);
  EXPECT_EQ(item.nVideoKeyFrameNum, 17u);
  EXPECT_EQ(item.nVideoFrontTailType, 2u);
  EXPECT_EQ(item.nSubtitleFontSize, 33u);

  // Written back, the rounded length stays 3 s; the timeline position and
  // the file length are the engine's.
  ASSERT_TRUE(rv.ApplyEdits(item));
  EXPECT_EQ(rv.video.duration, 3000u);
  EXPECT_EQ(rv.video.inPoint, 2000u);
  EXPECT_EQ(rv.video.start, 4500u);
  EXPECT_EQ(rv.video.fileLength, 60999u);

  SliceEngineRecord rm(KST_SLICE_MUSIC);
  rm.music.fade = 7;  // any non-zero flag fades
  rm.music.start = 10999;
  rm.music.volume = 5;
  SliceInfo music;
  rm.ToSliceInfo(&music);
  EXPECT_EQ(music.nSliceType, SliceInfo::kMusic);
  EXPECT_TRUE(music.bAudioLightOut);
  EXPECT_EQ(music.nGlobalStartTime, 11u);
  EXPECT_EQ(music.nAudioVolume, 5);
  EXPECT_TRUE(music.strFilePath.isEmpty());  // the engine copied no path

  SliceEngineRecord rt(KST_SLICE_TEXT);
  rt.style.fontSize = 0xFFFF;  // 16-bit values widen without sign
  rt.style.x = 0x8000;
  rt.style.font = 3;
  rt.buffer[0] = 'x';
  SliceInfo sub;
  rt.ToSliceInfo(&sub);
  EXPECT_EQ(sub.nSubtitleFontSize, 0xFFFFu);
  EXPECT_EQ(sub.nSubtitleXPercent, 0x8000u);
  EXPECT_EQ(sub.nSubtitleFontType, 3u);
  EXPECT_EQ(sub.strFilePath, QStringLiteral("x"));
}

// Whole seconds may round a file's length up: a range that passes the file's
// end by less than a second ends there; others are left for the engine to judge.
TEST(SliceEngineRecord, RangesFitTheFileEnd) {
  struct Case {
    uint32_t kind, inPoint, duration, fileLength, fitted;
  } cases[] = {
      {KST_SLICE_VIDEO, 0, 5000, 4999, 4999},     // a 4.999 s clip taken as 5 s
      {KST_SLICE_VIDEO, 2000, 3000, 4501, 2501},
      {KST_SLICE_VIDEO, 0, 4000, 4999, 4000},     // inside: unchanged
      {KST_SLICE_VIDEO, 0, 6000, 4999, 6000},     // a second or more past: the engine refuses it
      {KST_SLICE_VIDEO, 0, 5000, 0, 5000},        // no length known
      {KST_SLICE_MUSIC, 1000, 2000, 2500, 1500},
      {KST_SLICE_MUSIC, 0xFFFFFF00u, 0x200, 0xFFFFFFFFu, 0xFF},  // no wrap past 32 bits
  };
  for (const Case& c : cases) {
    SliceEngineRecord r(c.kind);
    uint32_t& inPoint = c.kind == KST_SLICE_VIDEO ? r.video.inPoint : r.music.inPoint;
    uint32_t& duration = c.kind == KST_SLICE_VIDEO ? r.video.duration : r.music.duration;
    inPoint = c.inPoint;
    duration = c.duration;
    r.FitToFile(c.fileLength);
    EXPECT_EQ(duration, c.fitted) << c.inPoint << "+" << c.duration << " of " << c.fileLength;
    EXPECT_EQ(inPoint, c.inPoint);
  }
  SliceEngineRecord text(KST_SLICE_TEXT);
  text.text.duration = 5000;
  text.FitToFile(100);
  EXPECT_EQ(text.text.duration, 5000u);
}

}  // namespace
