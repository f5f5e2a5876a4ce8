// The picture lists of a time-lapse movie against the worked examples of
// their rules, and the sampler against its closed form.
#include <gtest/gtest.h>

#include <vector>

#include "TimelapseLists.h"

namespace {

QVector<QString> Series(int n) {
  QVector<QString> pictures;
  for (int i = 0; i < n; ++i) pictures.append(QString::number(i));
  return pictures;
}

std::vector<int> Indices(const QVector<QString>& list) {
  std::vector<int> out;
  for (const QString& s : list) out.push_back(s.toInt());
  return out;
}

std::vector<int> Head(const std::vector<int>& v, size_t n) { return {v.begin(), v.begin() + std::min(n, v.size())}; }

std::vector<int> Stride(int from, int step, int below) {
  std::vector<int> out;
  for (int i = from; i < below; i += step) out.push_back(i);
  return out;
}

TEST(PictureSamplerTest, TakesTheCeilingOfEachMultipleOfTheRatio) {
  const struct { int out, in; } cases[] = {{30, 30}, {45, 30}, {60, 30}, {120, 30}, {33, 30}, {40, 30}, {64, 32}, {99, 32}};
  for (const auto& c : cases) {
    PictureSampler sampler(c.out, c.in);
    std::vector<int> taken, expected;
    const int items = 500;
    for (int i = 0; i < items; ++i)
      if (sampler.Take()) taken.push_back(i);
    for (long k = 0;; ++k) {
      const long index = (k * c.out + c.in - 1) / c.in;
      if (index >= items) break;
      expected.push_back(static_cast<int>(index));
    }
    EXPECT_EQ(taken, expected) << c.out << "/" << c.in;
  }
  PictureSampler fortyFive(45, 30);
  std::vector<int> taken;
  for (int i = 0; i < 10; ++i)
    if (fortyFive.Take()) taken.push_back(i);
  EXPECT_EQ(taken, (std::vector<int>{0, 2, 3, 5, 6, 8, 9}));
}

TEST(TimelapseListsTest, FastListKeepsEveryNthPicture) {
  EXPECT_EQ(Indices(TimelapseLists::FastList(Series(100), 2)), Stride(0, 2, 100));
  EXPECT_EQ(Indices(TimelapseLists::FastList(Series(100), 4)), Stride(0, 4, 100));
}

TEST(TimelapseListsTest, SlowListRepeatsPicturesToFillTheSeconds) {
  const std::vector<int> half = Indices(TimelapseLists::SlowList(Series(100), 6666));
  EXPECT_EQ(half.size(), 181u);
  EXPECT_EQ(Head(half, 5), (std::vector<int>{0, 1, 1, 2, 2}));
  std::vector<int> fourTimes;
  for (int i = 0; i < 100; ++i) fourTimes.insert(fourTimes.end(), 4, i);
  EXPECT_EQ(Indices(TimelapseLists::SlowList(Series(100), 13332)), fourTimes);
  EXPECT_EQ(TimelapseLists::SlowList(Series(20), 3000).size(), 91);
  EXPECT_TRUE(TimelapseLists::SlowList({}, 3000).isEmpty());
}

TEST(TimelapseListsTest, OneSecondListAlwaysHoldsThirtyTwoPictures) {
  std::vector<int> twice;
  for (int i = 0; i < 16; ++i) twice.insert(twice.end(), 2, i);
  std::vector<int> allButSecond = Stride(0, 1, 33);
  allButSecond.erase(allButSecond.begin() + 1);
  const std::vector<int> hundred = Indices(TimelapseLists::OneSecondList(Series(100)));
  const struct {
    int n;
    std::vector<int> expected;  // the whole list, or its head
  } cases[] = {
      {16, twice},
      {1, std::vector<int>(32, 0)},
      {20, {0, 1, 1, 2, 2, 3, 4, 4}},
      {100, {0, 4, 7, 10, 13}},
      {33, allButSecond},
  };
  for (const auto& c : cases) {
    const std::vector<int> list = Indices(TimelapseLists::OneSecondList(Series(c.n)));
    EXPECT_EQ(list.size(), 32u) << c.n;
    EXPECT_EQ(Head(list, c.expected.size()), c.expected) << c.n;
  }
  EXPECT_EQ(hundred.back(), 97);
}

TEST(TimelapseListsTest, RunListDecidesByLengthBeforeSpeed) {
  const struct {
    int n;
    float speed;
    int durationMs;
    int size;
  } cases[] = {
      {100, 1, 3333, 100}, {100, 2, 1666, 50},  {100, 4, 833, 32}, {100, 0.5f, 6666, 181},
      {100, 0.25f, 13332, 400}, {20, 1, 666, 32}, {40, 1, 1000, 32}, {40, 1, 1001, 40},
      // A short series slowed down but still a second or less long.
      {20, 0.5f, 1000, 32}, {10, 0.25f, 999, 32},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TimelapseLists::RunList(Series(c.n), c.speed, c.durationMs).size(), c.size)
        << c.n << " " << c.speed << " " << c.durationMs;
}

}  // namespace
