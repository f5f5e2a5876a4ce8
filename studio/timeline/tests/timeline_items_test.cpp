// The timeline's drawn pieces on their own: the slice item base's width and
// record rules, the video item's geometry and thumbnail places, the play
// head's look, and the time ruler's ticks and labels probed in its pixels.
// A strip whose file left the key-frame store asks the engine again.
// Offscreen.
#include <gtest/gtest.h>

#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

#include "AudioSliceItem.h"
#include "EditOperator.h"
#include "EditTimePos.h"
#include "SliceBkgItem.h"
#include "TimeRulerItem.h"
#include "TimelineModel.h"
#include "VideoSliceItem.h"
#include "slice_builders.h"
#include "studio_qt_test.h"

namespace {

SliceInfo Slice(int kind, uint32_t fileLen, uint32_t len, float speed = 1.0f, uint32_t frontTail = 0) {
  SliceInfo s;
  s.nSliceType = kind;
  s.strFilePath = "/nowhere/deep/folder/clip.mp4";
  s.nFileTimeLen = fileLen;
  s.nSliceTimeLen = len;
  s.fPlaySpeed = speed;
  s.nVideoFrontTailType = frontTail;
  return s;
}

template <typename Item>
QImage Render(Item& item, int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(Qt::magenta);
  QPainter painter(&image);
  QStyleOptionGraphicsItem option;
  item.paint(&painter, &option, nullptr);
  return image;
}

bool IsLight(QRgb c) { return qRed(c) > 150 && qGreen(c) > 150 && qBlue(c) > 150; }

}  // namespace

TEST(SliceItemBase, WidthAndRecordRules) {
  SliceInfo music = Slice(SliceInfo::kMusic, 10, 10);
  AudioSliceItem item(&music, nullptr);
  EXPECT_TRUE(item.SetSliceWidth(40));
  EXPECT_FALSE(item.SetSliceWidth(40));  // unchanged
  EXPECT_FALSE(item.SetSliceWidth(0));
  EXPECT_FALSE(item.SetSliceWidth(-5));
  EXPECT_EQ(item.GetSliceWidth(), 40);
  EXPECT_EQ(item.boundingRect(), QRectF(0, 0, 40, 24));

  EXPECT_FALSE(item.SetSliceInfo(nullptr, true));
  EXPECT_EQ(item.GetSliceInfo().nSliceTimeLen, 10u);
  SliceInfo other = music;
  other.nSliceTimeLen = 3;
  EXPECT_TRUE(item.SetSliceInfo(&other, false));
  EXPECT_EQ(item.GetSliceInfo().nSliceTimeLen, 3u);
  // The base's video width change does nothing for a music bar.
  EXPECT_TRUE(item.SetVideoSliceWidth(99, true, 0));
  EXPECT_EQ(item.GetSliceWidth(), 40);
}

TEST(SliceBkgItem, PaintsExactlyItsRectangle) {
  SliceBkgItem marker(4, 20, QColor(43, 166, 244));
  const QImage image = Render(marker, 8, 24);
  EXPECT_EQ(image.pixel(0, 0), QColor(43, 166, 244).rgb());
  EXPECT_EQ(image.pixel(3, 19), QColor(43, 166, 244).rgb());
  EXPECT_EQ(image.pixel(4, 0), QColor(Qt::magenta).rgb());
  EXPECT_EQ(image.pixel(0, 20), QColor(Qt::magenta).rgb());
}

TEST(VideoSliceItem, GeometryAndThumbnailPlaces) {
  ASSERT_NE(EditOperator::GetInstance(), nullptr);
  struct Case {
    const char* name;
    uint32_t len, frontTail;
    double width;
    QRectF slice, transition;
    int thumbs;
  };
  const Case cases[] = {
      {"ten seconds at 200 px", 10, 0, 200, QRectF(0, 0, 180, 51), QRectF(181, 0, 18, 51), 2},
      {"one second: half is the transition", 1, 0, 40, QRectF(0, 0, 20, 51), QRectF(21, 0, 18, 51), 0},
      {"opening clip covers its whole width", 10, 1, 200, QRectF(0, 0, 200, 51), QRectF(), 2},
      {"long strip", 2000, 0, 40000, QRectF(0, 0, 39980, 51), QRectF(39981, 0, 18, 51), 440},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SliceInfo s = Slice(SliceInfo::kVideo, 3000, c.len, 1.0f, c.frontTail);
    s.nSliceBeginTime = 5;
    VideoSliceItem item(&s, nullptr);
    ASSERT_TRUE(item.SetVideoSliceWidth(c.width, true, 0));
    EXPECT_EQ(item.GetSliceRect(), c.slice);
    EXPECT_EQ(item.GetTransitionRect(), c.transition);
    ASSERT_EQ(item.ThumbnailKeys().size(), c.thumbs);
    if (c.thumbs >= 2) {
      EXPECT_EQ(item.ThumbnailKeys()[0], 5000);
      // Place 1 sits 91 pixels into the strip, which covers all but the last second.
      const double area = c.width - c.width / c.len;
      const float f = static_cast<float>(91 / area);
      EXPECT_EQ(item.ThumbnailKeys()[1], static_cast<int32_t>(5000 + c.len * 1000.0 * f));
    }
  }
  // Refused widths and records leave the width alone.
  SliceInfo empty = Slice(SliceInfo::kVideo, 10, 0);
  VideoSliceItem none(&empty, nullptr);
  EXPECT_FALSE(none.SetVideoSliceWidth(100, true, 0));
  SliceInfo ok = Slice(SliceInfo::kVideo, 10, 10);
  VideoSliceItem item(&ok, nullptr);
  ASSERT_TRUE(item.SetVideoSliceWidth(100, true, 0));
  EXPECT_FALSE(item.SetVideoSliceWidth(0, true, 0));
  EXPECT_EQ(item.GetSliceWidth(), 100);
  EditOperator::ReleaseInstance();
}

TEST(VideoSliceItem, StripBlocksAreAsWideAsTheStrip) {
  // Widths in pixels of the whole item; the strip leaves out the last of 10 seconds.
  SliceInfo s = Slice(SliceInfo::kVideo, 10, 10);
  VideoSliceItem item(&s, nullptr);
  const qint64 row = static_cast<qint64>(VideoSliceItem::kHeight) * 4;
  for (int width : {100000, 1000, 70000, 10000}) {
    ASSERT_TRUE(item.SetVideoSliceWidth(width, true, 0));
    EXPECT_EQ(item.StripBytes(), static_cast<int>(width - width / 10.0) * row) << width;
  }
}

TEST(VideoSliceItem, StripShowsTheKeyFramesItPolls) {
  EditOperator* op = EditOperator::GetInstance();
  ASSERT_NE(op, nullptr);
  // Key frames as the engine's snapshot thread hands them over, for a file
  // the engine never sees: red at 0 s, blue at 6 s, the last one.
  const QByteArray path = QByteArrayLiteral("/nowhere/strip.mp4");
  auto deliver = [&](uint32_t time, QColor colour, bool last) {
    QImage picture(256, 144, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPG");
    KST_KEYFRAME_JPEG k{};
    k.width = 256;
    k.height = 144;
    k.data = reinterpret_cast<uint8_t*>(jpeg.data());
    k.length = static_cast<uint32_t>(jpeg.size());
    k.time = time;
    k.last = last ? 1 : 0;
    k.path = path.constData();
    EditOperator::KeyFrameCallback(&k, op);
  };
  deliver(0, Qt::red, false);
  deliver(6000, Qt::blue, true);

  SliceInfo s = Slice(SliceInfo::kVideo, 10, 10);
  s.strFilePath = QString::fromUtf8(path);
  TimelineModel model(op);
  VideoSliceItem item(&s, nullptr, &model);
  ASSERT_TRUE(item.SetVideoSliceWidth(200, true, 0));  // places at 0 ms and 5055 ms
  ASSERT_EQ(item.ThumbnailKeys(), (QList<int32_t>{0, 5055}));
  auto near = [](QRgb c, QColor want) {
    return qAbs(qRed(c) - want.red()) < 24 && qAbs(qGreen(c) - want.green()) < 24 && qAbs(qBlue(c) - want.blue()) < 24;
  };
  EXPECT_TRUE(near(Render(item, 200, 51).pixel(45, 30), Qt::black)) << "nothing before the poll";
  // The 2-second poll fetches both pictures.
  QElapsedTimer clock;
  clock.start();
  while (!near(Render(item, 200, 51).pixel(45, 30), Qt::red) && clock.elapsed() < 6000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  const QImage strip = Render(item, 200, 51);
  EXPECT_TRUE(near(strip.pixel(45, 30), Qt::red));
  EXPECT_TRUE(near(strip.pixel(91 + 45, 30), Qt::blue)) << "the picture at or after the place's time";
  EXPECT_FALSE(near(strip.pixel(190, 40), Qt::blue)) << "the last second is the transition area";
  EditOperator::ReleaseInstance();
}

TEST(VideoSliceItem, StripAsksAgainForKeyFramesTheStoreLetGo) {
  EditOperator* op = EditOperator::GetInstance();
  ASSERT_NE(op, nullptr);
  const QString clip = slice_test::Media("v25_720p_snd.mp4");
  // Every picture of the clip is in the store (the last one answers any later time).
  auto stored = [&] {
    QImage last;
    return op->GetThumbnail(clip, 0xFFFFFFFFu, &last);
  };
  auto coloured = [](QRgb c) { return qRed(c) + qGreen(c) + qBlue(c) > 90; };
  SliceInfo s = Slice(SliceInfo::kVideo, 2, 2);
  s.strFilePath = clip;
  TimelineModel model(op);
  VideoSliceItem item(&s, nullptr, &model);  // asks the engine for the clip's key frames
  ASSERT_TRUE(studio_test::QtWaitUntil(stored, 30000));
  ASSERT_TRUE(item.SetVideoSliceWidth(200, true, 0));
  ASSERT_TRUE(studio_test::QtWaitUntil([&] { return coloured(Render(item, 200, 51).pixel(45, 30)); }, 10000));

  // Pictures of other files push the clip out of the store.
  const QImage fill(256, 144, QImage::Format_RGB32);
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  fill.save(&buffer, "JPG");
  for (int file = 0; model.HasKeyFrames(clip) && file < 1000; ++file) {
    const QByteArray name = QStringLiteral("/nowhere/filler%1.mp4").arg(file).toUtf8();
    for (uint32_t i = 0; i < 50; ++i) {
      KST_KEYFRAME_JPEG k{};
      k.width = 256;
      k.height = 144;
      k.data = reinterpret_cast<uint8_t*>(jpeg.data());
      k.length = static_cast<uint32_t>(jpeg.size());
      k.time = i * 1000;
      k.last = i == 49 ? 1 : 0;
      k.path = name.constData();
      EditOperator::KeyFrameCallback(&k, op);
    }
  }
  ASSERT_FALSE(model.HasKeyFrames(clip));

  // Laid out again at a new width, the strip finds none of its new places
  // stored and asks the engine for the clip once more.
  ASSERT_TRUE(item.SetVideoSliceWidth(400, true, 0));
  ASSERT_TRUE(studio_test::QtWaitUntil(stored, 30000)) << "the engine was not asked again";
  ASSERT_TRUE(item.SetVideoSliceWidth(400, true, 0));
  EXPECT_TRUE(studio_test::QtWaitUntil([&] { return coloured(Render(item, 400, 51).pixel(91 + 45, 30)); }, 10000));
  EditOperator::ReleaseInstance();
}

TEST(EditTimePos, LeftPressAndReleaseOnly) {
  EditTimePos head;
  EXPECT_EQ(head.boundingRect(), QRectF(0, 0, 14, 184));
  struct Step {
    QEvent::Type type;
    Qt::MouseButton button;
    bool pressedAfter;
  };
  const Step steps[] = {
      {QEvent::GraphicsSceneMousePress, Qt::RightButton, false},
      {QEvent::GraphicsSceneMousePress, Qt::LeftButton, true},
      {QEvent::GraphicsSceneMouseRelease, Qt::LeftButton, false},
  };
  for (const Step& s : steps) {
    QGraphicsSceneMouseEvent event(s.type);
    event.setButton(s.button);
    QGraphicsScene scene;
    scene.addItem(&head);
    scene.sendEvent(&head, &event);
    scene.removeItem(&head);
    EXPECT_EQ(head.IsPressed(), s.pressedAfter) << s.type << " " << s.button;
  }
}

TEST(TimeRulerItem, StartTimesAddTruncatedPlayingLengthsOrFollowTheEngine) {
  auto segment = [](uint32_t len, float speed) {
    SliceLayoutEntry e;
    e.width = 60;
    e.slice.nSliceTimeLen = len;
    e.slice.fPlaySpeed = speed;
    return e;
  };
  auto at = [](SliceLayoutEntry e, int64_t startMs) {
    e.startMs = startMs;
    return e;
  };
  struct Case {
    const char* name;
    std::vector<SliceLayoutEntry> segments;
    std::vector<uint32_t> starts;
  };
  const Case cases[] = {
      {"double speed halves", {segment(10, 2.0f), segment(1, 1)}, {0, 5}},
      {"quarter speed quadruples", {segment(10, 0.25f), segment(1, 1)}, {0, 40}},
      {"truncations add up", {segment(3, 2.0f), segment(3, 2.0f), segment(1, 1)}, {0, 1, 2}},
      // The engine's starts where known: a dissolve puts the next clip's own
      // pictures a second earlier than the lengths add up to.
      {"engine starts", {at(segment(3, 1), 0), at(segment(12, 1), 2000), at(segment(9, 1), 12999)}, {0, 2, 13}},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeRulerItem::SegmentStartTimes(c.segments), c.starts) << c.name;
  EXPECT_EQ(TimeRulerItem::TimeLabel(3725), "01:02:05");
  EXPECT_EQ(TimeRulerItem::TimeLabel(59), "00:00:59");
}

TEST(TimeRulerItem, TicksAndLabelsAtTheSliceStarts) {
  TimeRulerItem ruler;
  SliceLayoutEntry narrow, wide;
  narrow.width = 40;  // too narrow for a label
  narrow.slice.nSliceTimeLen = 2;
  wide.width = 100;  // the last: always labelled
  wide.slice.nSliceTimeLen = 5;
  ASSERT_TRUE(ruler.SetRulerData(300, {narrow, wide}));
  EXPECT_FALSE(ruler.SetRulerData(0, {}));  // refused: the data stays
  EXPECT_EQ(ruler.boundingRect(), QRectF(0, 0, 300, 24));

  const QImage image = Render(ruler, 300, 24);
  const QRgb band = QColor(81, 81, 81).rgb();
  auto lightIn = [&](int x0, int x1, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += IsLight(image.pixel(x, y));
    return n;
  };
  // Ticks run the band's height at x 7 and 47 and nowhere else on row 2.
  for (int x : {7, 47}) EXPECT_EQ(lightIn(x, x + 1, 0, 24), 24) << x;
  EXPECT_EQ(lightIn(0, 7, 0, 24), 0);
  EXPECT_EQ(lightIn(8, 47, 0, 24), 0) << "the 40-pixel slice carries no label";
  EXPECT_GT(lightIn(52, 102, 4, 16), 10) << "the last slice is labelled";
  EXPECT_EQ(lightIn(160, 300, 0, 24), 0) << "no tick at the end of the last slice";
  EXPECT_EQ(image.pixel(200, 12), band);

  TimeRulerItem empty;
  ASSERT_TRUE(empty.SetRulerData(50, {}));
  const QImage blank = Render(empty, 50, 24);
  for (int x : {0, 7, 49}) EXPECT_EQ(blank.pixel(x, 10), band);
}
