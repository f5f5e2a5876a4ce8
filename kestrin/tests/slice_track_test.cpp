// Slice tracks: order of insertion, the timeline of the video track with its
// speeds and dissolves, lookups by time, and entries that outlive their
// deletion while a reader holds them.
#include "slice_track.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "studio_test.h"

namespace {

KstSliceEntry Video(uint32_t duration, float speed = 1.0f, uint8_t transitionOut = 0) {
  KstSliceEntry s{};
  s.path = const_cast<char*>("/clips/a.mp4");
  s.duration = duration;
  s.speed = speed;
  s.transitionOut = transitionOut;
  s.width = 1280;
  s.height = 720;
  return s;
}

std::vector<uint32_t> Durations(CSliceTrack& t) {
  std::vector<uint32_t> out;
  for (uint32_t n = 1; n <= t.GetCount(); ++n) {
    KstSliceEntry* e = nullptr;
    EXPECT_EQ(t.GetAt(&e, n), 1);
    out.push_back(e->duration);
  }
  return out;
}

TEST(SliceTrack, InsertionPositions) {
  CSliceTrack t;
  EXPECT_EQ(t.Insert(Video(1000), 0), 0);  // no kind yet
  EXPECT_EQ(t.SetKind(5), 0);
  ASSERT_EQ(t.SetKind(1), 1);
  // A at 0, B at -1, C at 1 (before entry 1), D at 7 (beyond the count: appended).
  for (auto [duration, position] : std::vector<std::pair<uint32_t, int32_t>>{{1000, 0}, {2000, -1}, {3000, 1}, {4000, 7}}) {
    ASSERT_EQ(t.Insert(Video(duration), position), 1);
  }
  EXPECT_EQ(Durations(t), (std::vector<uint32_t>{3000, 1000, 2000, 4000}));
  EXPECT_EQ(t.Insert(Video(5000), -2), 0);
  EXPECT_EQ(t.GetTotal(), 10000u);
  KstSliceEntry* e = nullptr;
  EXPECT_EQ(t.GetAt(&e, 0), 0);
  EXPECT_EQ(t.GetAt(&e, 5), 0);
  ASSERT_EQ(t.GetAt(&e, 4), 1);
  EXPECT_EQ(e->number, 4u);
  EXPECT_EQ(e->position, 6000u);
  EXPECT_EQ(e->magic, kKstSliceMagic);
  std::string longPath(kKstMaxPath + 1, 'p');
  KstSliceEntry tooLong = Video(1000);
  tooLong.path = longPath.data();
  EXPECT_EQ(t.Insert(tooLong, -1), 0);
  longPath.pop_back();
  EXPECT_EQ(t.Insert(tooLong, -1), 1);
}

// A dissolve overlaps two clips by one second, taken from the second clip's
// own duration each time the timeline is laid out.
TEST(SliceTrack, DissolveTakesOneSecondAndGivesItBack) {
  CSliceTrack t;
  ASSERT_EQ(t.SetKind(1), 1);
  ASSERT_EQ(t.Insert(Video(3000, 1.0f, 2), -1), 1);
  ASSERT_EQ(t.Insert(Video(3000), -1), 1);
  EXPECT_EQ(Durations(t), (std::vector<uint32_t>{3000, 2000}));
  EXPECT_EQ(t.GetTotal(), 5000u);
  KstSliceEntry* second = nullptr;
  ASSERT_EQ(t.GetAt(&second, 2), 1);
  EXPECT_EQ(second->position, 3000u);
  EXPECT_EQ(second->transitionIn, 2);

  // Laid out again (a third slice), nothing is taken twice.
  ASSERT_EQ(t.Insert(Video(2500), -1), 1);
  EXPECT_EQ(Durations(t), (std::vector<uint32_t>{3000, 2000, 2500}));

  // Removing the dissolve gives the second back.
  uint32_t flags = 0;
  KstSliceEntry first = Video(3000, 1.0f, 0);
  ASSERT_EQ(t.Modify(first, 1, &flags), 1);
  EXPECT_EQ(Durations(t), (std::vector<uint32_t>{3000, 3000, 2500}));
  EXPECT_EQ(t.GetTotal(), 8500u);

  // Deleting the first slice leaves nothing to dissolve from.
  ASSERT_EQ(t.Modify(Video(3000, 1.0f, 2), 1, &flags), 1);
  ASSERT_EQ(t.Delete(1), 1);
  EXPECT_EQ(Durations(t), (std::vector<uint32_t>{3000, 2500}));
}

// A slice's own transition bytes, after the track laid it out.
uint8_t TransitionOut(CSliceTrack& t, uint32_t number) {
  KstSliceEntry* e = nullptr;
  return t.GetAt(&e, number) ? e->transitionOut : 0xFF;
}
uint8_t TransitionIn(CSliceTrack& t, uint32_t number) {
  KstSliceEntry* e = nullptr;
  return t.GetAt(&e, number) ? e->transitionIn : 0xFF;
}

// A slice shorter than 2000 ms takes no dissolve, so no duration drops below
// a second or wraps; one that becomes that short loses the dissolve it had.
// The slice before it keeps the dissolve the user set: a long enough slice
// behind it is dissolved into again.
TEST(SliceTrack, ShortSlicesTakeNoDissolve) {
  CSliceTrack t;
  ASSERT_EQ(t.SetKind(1), 1);
  ASSERT_EQ(t.Insert(Video(3000, 1.0f, 2), -1), 1);
  ASSERT_EQ(t.Insert(Video(800), -1), 1);
  ASSERT_EQ(t.Insert(Video(1999), -1), 1);
  EXPECT_EQ(Durations(t), (std::vector<uint32_t>{3000, 800, 1999}));
  EXPECT_EQ(t.GetTotal(), 5799u);
  EXPECT_EQ(TransitionOut(t, 1), 2);
  EXPECT_EQ(TransitionIn(t, 2), 0);
  ASSERT_EQ(t.Delete(2), 1);  // now the 1999 ms slice follows: still too short
  EXPECT_EQ(Durations(t), (std::vector<uint32_t>{3000, 1999}));
  EXPECT_EQ(TransitionIn(t, 2), 0);
  ASSERT_EQ(t.Insert(Video(2000), 2), 1);  // between them a slice that takes it
  EXPECT_EQ(Durations(t), (std::vector<uint32_t>{3000, 1000, 1999}));
  EXPECT_EQ(TransitionIn(t, 2), 2);

  CSliceTrack u;
  ASSERT_EQ(u.SetKind(1), 1);
  ASSERT_EQ(u.Insert(Video(3000, 1.0f, 2), -1), 1);
  ASSERT_EQ(u.Insert(Video(2000), -1), 1);
  EXPECT_EQ(Durations(u), (std::vector<uint32_t>{3000, 1000}));
  uint32_t flags = 0;
  KstSliceEntry shorter = Video(900);
  shorter.position = 3000;
  ASSERT_EQ(u.Modify(shorter, 2, &flags), 1);  // shortened below the rule
  EXPECT_EQ(flags, 1u);
  EXPECT_EQ(Durations(u), (std::vector<uint32_t>{3000, 900}));
  EXPECT_EQ(u.GetTotal(), 3900u);
  EXPECT_EQ(TransitionIn(u, 2), 0);
  EXPECT_EQ(TransitionOut(u, 1), 2);
  KstSliceEntry longer = Video(2500);
  longer.position = 3000;
  ASSERT_EQ(u.Modify(longer, 2, &flags), 1);  // long enough again
  EXPECT_EQ(Durations(u), (std::vector<uint32_t>{3000, 1500}));
  EXPECT_EQ(TransitionIn(u, 2), 2);
}

TEST(SliceTrack, SpeedAndTimeLookups) {
  CSliceTrack t;
  ASSERT_EQ(t.SetKind(1), 1);
  ASSERT_EQ(t.Insert(Video(4000, 2.0f), -1), 1);  // 2000 ms of timeline
  ASSERT_EQ(t.Insert(Video(3000, 0.5f), -1), 1);  // 6000 ms
  EXPECT_EQ(t.GetTotal(), 8000u);
  struct Case {
    uint32_t time, number, offset;
  } cases[] = {{0, 1, 0}, {1000, 1, 2000}, {2000, 1, 4000}, {2001, 2, 0}, {5000, 2, 1500}, {8000, 2, 3000}};
  for (const Case& c : cases) {
    uint32_t number = 99, offset = 99;
    ASSERT_EQ(t.TimeToSlice(c.time, &number, &offset), 1) << c.time;
    EXPECT_EQ(number, c.number) << c.time;
    EXPECT_EQ(offset, c.offset) << c.time;
  }
  uint32_t number = 0, offset = 0, time = 0;
  EXPECT_EQ(t.TimeToSlice(8001, &number, &offset), 0);
  // At the end of slice 1 the time lookup finds slice 2.
  KstSliceEntry* e = nullptr;
  ASSERT_EQ(t.FindByTime(&e, 2000), 1);
  EXPECT_EQ(e->number, 2u);
  EXPECT_EQ(t.Cursor(), e);
  EXPECT_EQ(t.FindByTime(&e, 8000), 0);
  ASSERT_EQ(t.SliceToTime(&time, 2, 1500), 1);
  EXPECT_EQ(time, 5000u);
  EXPECT_EQ(t.SliceToTime(&time, 3, 0), 0);
  EXPECT_EQ(t.SliceToTime(&time, 0, 0), 0);

  // Deleting slice 1 clears the cursor, wherever it was.
  ASSERT_EQ(t.FindByTime(&e, 3000), 1);
  ASSERT_EQ(t.Delete(1), 1);
  EXPECT_EQ(t.Cursor(), nullptr);
  EXPECT_EQ(t.Delete(2), 0);
}

TEST(SliceTrack, MusicKeepsTheSmallestFormatOfItsLife) {
  CSliceTrack t;
  ASSERT_EQ(t.SetKind(2), 1);
  KstSliceEntry m{};
  m.path = const_cast<char*>("/music/a.mp3");
  m.audioRate = 44100;
  m.audioBits = 16;
  ASSERT_EQ(t.Insert(m, -1), 1);
  m.audioRate = 22050;
  ASSERT_EQ(t.Insert(m, -1), 1);
  ASSERT_EQ(t.Delete(2), 1);
  KstTrackFormat f{};
  ASSERT_EQ(t.GetFormat(&f), 1);
  EXPECT_EQ(f.sampleRate, 22050);
}

// A clip without sound between two with sound: the lowest rate of those with
// sound, not the rate of the one after the silent clip.
TEST(SliceTrack, SilentVideoSliceLeavesTheLowestSoundRate) {
  CSliceTrack t;
  ASSERT_EQ(t.SetKind(1), 1);
  KstSliceEntry v{};
  v.path = const_cast<char*>("/clips/a.avi");
  v.duration = 1000;
  v.width = 320;
  v.height = 240;
  for (uint16_t rate : {44100, 0, 48000}) {
    v.audioRate = rate;
    v.audioBits = rate ? 16 : 0;
    ASSERT_EQ(t.Insert(v, -1), 1);
  }
  KstTrackFormat f{};
  ASSERT_EQ(t.GetFormat(&f), 1);
  EXPECT_EQ(f.sampleRate, 44100);
  EXPECT_EQ(f.bits, 16);
}

// A raw-picture file in the test's own folder.
std::string MakeRawFile(const studio_test::TempDir& dir, const char* name) {
  const std::string path = dir.File(name);
  EXPECT_TRUE(studio_test::WriteBytes(path, "raw", 3));
  return path;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A picture slice naming its raw-picture file.
KstSliceEntry Picture(std::string* raw, uint32_t duration = 0) {
  KstSliceEntry p{};
  p.path = const_cast<char*>("/photos/held.jpg");
  p.tempPath = raw->data();
  p.duration = duration;
  return p;
}

// A picture slice owns the raw-picture file made for it: the file goes with
// the slice, whether the slice is deleted (while a second entry names the same
// file) or its track is destroyed.
TEST(SliceTrack, FreeingAPictureSliceDeletesItsFile) {
  studio_test::TempDir dir;
  struct Case {
    const char* how;
    bool deleteSlice;
  } const cases[] = {{"deleted", true}, {"track destroyed", false}};
  for (const Case& c : cases) {
    std::string raw = MakeRawFile(dir, c.how);
    {
      CSliceTrack t;
      ASSERT_EQ(t.SetKind(4), 1);
      ASSERT_EQ(t.Insert(Picture(&raw), -1), 1);
      if (c.deleteSlice) {
        ASSERT_EQ(t.Insert(Picture(&raw), -1), 1);
        ASSERT_EQ(t.Delete(2), 1);
        EXPECT_FALSE(Exists(raw)) << c.how;
      }
    }
    EXPECT_FALSE(Exists(raw)) << c.how;
  }
}

// A reader that holds an entry keeps it through its deletion: the entry, its
// copies and its file go when the hold is dropped.
TEST(SliceTrack, HeldEntriesOutliveTheirDeletion) {
  studio_test::TempDir dir;
  std::string raw = MakeRawFile(dir, "held.raw");
  CSliceTrack t;
  ASSERT_EQ(t.SetKind(4), 1);
  const KstSliceEntry p = Picture(&raw, 5000);
  ASSERT_EQ(t.Insert(p, -1), 1);
  KstSliceRef held;
  ASSERT_EQ(t.FindByTime(&held, 100), 1);
  std::thread editor([&t] { EXPECT_EQ(t.Delete(1), 1); });
  editor.join();
  EXPECT_EQ(t.GetCount(), 0u);
  EXPECT_STREQ(held->path, "/photos/held.jpg");
  EXPECT_EQ(held->duration, 5000u);
  EXPECT_TRUE(Exists(raw));
  held.Reset();
  EXPECT_FALSE(Exists(raw));

  // Holds taken by number; a track cleared while held.
  ASSERT_EQ(t.Insert(p, -1), 1);
  KstSliceRef second;
  ASSERT_EQ(t.GetAt(&second, 1), 1);
  ASSERT_EQ(t.SetKind(4), 1);
  EXPECT_STREQ(second->path, "/photos/held.jpg");
}

TEST(SliceTrack, TextKeepsItsOwnCopy) {
  CSliceTrack t;
  ASSERT_EQ(t.SetKind(3), 1);
  char text[kKstMaxText + 1];
  std::memset(text, 'x', sizeof text);
  KstSliceEntry s{};
  s.text = text;
  s.textLength = kKstMaxText + 1;
  s.duration = 1000;
  EXPECT_EQ(t.Insert(s, -1), 0);
  s.textLength = kKstMaxText;
  ASSERT_EQ(t.Insert(s, -1), 1);
  std::memset(text, 'y', sizeof text);
  char copy[kKstMaxText] = {};
  KstSliceEntry out{};
  out.text = copy;
  ASSERT_EQ(t.CopyByTime(&out, 999), 1);
  EXPECT_EQ(out.text, copy);
  EXPECT_EQ(std::string(copy, kKstMaxText), std::string(kKstMaxText, 'x'));
}

}  // namespace
