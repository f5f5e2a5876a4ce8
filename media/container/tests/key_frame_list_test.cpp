// Lookups of the key-frame index.
#include "container/key_frame_list.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

using media::CKeyFrameList;
using media::KeyFrameEntry;
using media::KeyFrameTime;

// Appends one new entry per value in the given order and sets only timeMs or only frame. A failed
// ASSERT leaves this helper alone, so the calling test would go on with a shorter list.
void Fill(CKeyFrameList& list, std::initializer_list<uint32_t> values, bool byTime) {
  for (uint32_t v : values) {
    KeyFrameEntry* e = CKeyFrameList::NewEntry();
    ASSERT_NE(e, nullptr);
    (byTime ? e->timeMs : e->frame) = v;
    ASSERT_EQ(list.Append(e), 1);
  }
}

TEST(KeyFrameList, FindByFrameGivesTheLastKeyFrameAtOrBefore) {
  CKeyFrameList list;
  Fill(list, {1, 31, 61}, false);
  EXPECT_EQ(list.Count(), 3);
  struct Case { uint32_t wanted; int found; };  // found: frame number, 0 for none
  // Wanted 45 lies between 31 and 61 and gives 31. Past the last key frame (70) and before the
  // first (0) the lookup gives null, which the check turns into 0, a number no appended entry has.
  for (Case c : {Case{45, 31}, Case{61, 61}, Case{1, 1}, Case{30, 1}, Case{70, 0}, Case{0, 0}}) {
    KeyFrameEntry* e = list.FindByFrame(99, c.wanted);
    EXPECT_EQ(e ? static_cast<int>(e->frame) : 0, c.found) << c.wanted;
  }
  // The chain links both ways in the order of appending.
  KeyFrameEntry* first = list.First();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->prev, nullptr);
  EXPECT_EQ(first->next->next->prev, first->next);
  EXPECT_EQ(first->next->next->next, nullptr);
}

TEST(KeyFrameList, FindByTimeClampsToTheFirstAndLastKeyFrame) {
  CKeyFrameList list;
  Fill(list, {0, 1000, 2000}, true);
  // Unlike the lookup by frame, a time past the end still finds an entry: 2500 gives 2000. Between
  // two entries the earlier one wins, so 999 gives 0 and not 1000.
  for (auto c : {std::pair<uint32_t, uint32_t>{1500, 1000}, {2500, 2000}, {0, 0}, {1000, 1000}, {999, 0}}) {
    KeyFrameEntry* e = list.FindByTime(0, c.first);
    ASSERT_NE(e, nullptr) << c.first;
    EXPECT_EQ(e->timeMs, c.second) << c.first;
  }
  CKeyFrameList late;
  // Time 10 comes before the first entry at 40, so there is nothing at or before it and the first
  // entry is the answer.
  Fill(late, {40, 1040}, true);
  EXPECT_EQ(late.FindByTime(0, 10)->timeMs, 40u);
}

TEST(KeyFrameList, EmptyListAndNullEntry) {
  CKeyFrameList list;
  EXPECT_EQ(list.Append(nullptr), 0);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.First(), nullptr);
  KeyFrameTime when{};
  EXPECT_EQ(list.FindByFrame(0, 1), nullptr);
  EXPECT_EQ(list.FindByTime(0, 0), nullptr);
  EXPECT_EQ(list.FindByAbsTime(&when), nullptr);
}

TEST(KeyFrameList, FindByAbsTimeComparesDateAndTimeToTheSecond) {
  CKeyFrameList list;
  const KeyFrameTime times[] = {{2015, 6, 3, 17, 13, 45, 30, 0}, {2015, 6, 3, 17, 13, 45, 31, 0}};
  for (const KeyFrameTime& t : times) {
    KeyFrameEntry* e = CKeyFrameList::NewEntry();
    *e->absTime = t;
    list.Append(e);
  }
  KeyFrameTime wanted{2015, 6, 5, 17, 13, 45, 31, 999};  // other weekday and milliseconds
  KeyFrameEntry* e = list.FindByAbsTime(&wanted);
  ASSERT_NE(e, nullptr);
  // The two entries differ only in their seconds, 30 and 31, so getting the second one shows that
  // the seconds take part in the comparison.
  EXPECT_EQ(e, list.First()->next);
  wanted.second = 32;
  EXPECT_EQ(list.FindByAbsTime(&wanted), nullptr);
}

}  // namespace
