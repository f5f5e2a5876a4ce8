// The timeline container over the real engine: its scroll bar follows the
// view's range and drives the view, edge offsets are limited to the range,
// the zoom slider sets the scene's scale level, the forwarders reach the
// scene, and the custom-opening button shows only without an opening clip.
// Offscreen.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>

#include <string>

#include "CCustomSlider.h"
#include "EditOperator.h"
#include "EditWndContainer.h"
#include "ExtendSlider.h"
#include "SliceScene.h"
#include "SliceView.h"
#include "slice_builders.h"
#include "studio_test.h"

namespace {

// len seconds of the clip from its start.
SliceInfo Video(const char* file, uint32_t len) { return slice_test::Video(file, 0, len); }

class EditWndContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EditOperator::GetInstance() && EditOperator::GetInstance()->HasHandle());
    box_ = new EditWndContainer();
    box_->resize(700, EditWndContainer::kHeight);
    box_->show();
  }
  void TearDown() override {
    delete box_;
    EditOperator::ReleaseInstance();
  }
  // Clips wider than the view at the closest zoom, so both scroll bars have a range.
  void Widen() {
    for (int i = 0; i < 3; ++i) {
      SliceInfo clip = Video("v25_720p_snd.mp4", 2);
      ASSERT_TRUE(box_->AddSlice(&clip));
    }
    box_->ZoomSlider()->GetSlider()->setValue(10);
    box_->resize(200, EditWndContainer::kHeight);
    QCoreApplication::processEvents();
    QScrollBar* inner = box_->View()->horizontalScrollBar();
    ASSERT_GT(inner->maximum(), 0);
    ASSERT_EQ(box_->ScrollBar()->maximum(), inner->maximum());
    ASSERT_EQ(box_->ScrollBar()->minimum(), inner->minimum());
  }
  EditWndContainer* box_ = nullptr;
};

TEST_F(EditWndContainerTest, ScrollBarDrivesTheViewWithinItsRange) {
  Widen();
  QScrollBar* bar = box_->ScrollBar();
  QScrollBar* inner = box_->View()->horizontalScrollBar();
  const int max = bar->maximum();
  bar->setValue(max);  // the maximum itself still scrolls
  EXPECT_EQ(inner->value(), max);
  bar->setValue(40);
  EXPECT_EQ(inner->value(), 40);
  // Values outside the container bar's range are refused.
  EXPECT_FALSE(box_->On_ViewScrollBarValueChange(max + 1));
  EXPECT_FALSE(box_->On_ViewScrollBarValueChange(bar->minimum() - 1));
  EXPECT_EQ(inner->value(), 40);

  // Edge offsets of a drag move the bar, limited to its range, and the view follows.
  struct Step {
    int offset;
    int expected;
  };
  const Step steps[] = {{25, 65}, {-30, 35}, {-1000, 0}, {max + 500, max}, {0, max}};
  for (const Step& s : steps) {
    EXPECT_TRUE(box_->On_HScrollBarOffset(s.offset));
    EXPECT_EQ(bar->value(), s.expected) << s.offset;
    EXPECT_EQ(inner->value(), s.expected) << s.offset;
  }
  // The view's own offset signal takes the same road.
  bar->setValue(10);
  emit box_->View()->Sig_HScrollBarOffset(5);
  EXPECT_EQ(inner->value(), 15);
}

TEST_F(EditWndContainerTest, ZoomSliderSetsTheScaleLevel) {
  SliceScene* scene = box_->Scene();
  CCustomSlider* slider = box_->ZoomSlider()->GetSlider();
  EXPECT_EQ(slider->minimum(), 1);
  EXPECT_EQ(slider->maximum(), 10);
  EXPECT_EQ(slider->value(), 8);
  SliceInfo clip = Video("v25_720p_snd.mp4", 2);
  ASSERT_TRUE(box_->AddSlice(&clip));
  const double at8 = scene->GetPixelsPerSecond();
  slider->setValue(3);
  EXPECT_EQ(scene->GetScaleLevel(), 3);
  EXPECT_NE(scene->GetPixelsPerSecond(), at8);
  slider->setValue(10);
  EXPECT_EQ(scene->GetScaleLevel(), 10);
  for (int level : {0, 11, -1}) {
    EXPECT_FALSE(box_->On_SceneLengthChange(level)) << level;
    EXPECT_EQ(scene->GetScaleLevel(), 10) << level;
  }
}

TEST_F(EditWndContainerTest, ForwardersReachTheSceneAndTheFrontButtonFollowsTheOpeningClip) {
  SliceScene* scene = box_->Scene();
  EXPECT_FALSE(box_->FrontButton()->isVisible());  // fresh container
  EXPECT_FALSE(box_->AddSlice(nullptr));
  EXPECT_FALSE(box_->InsertSlice(nullptr, 0, true));
  SliceInfo a = Video("v25_720p_snd.mp4", 2), b = Video("v30_720p.mp4", 1);
  ASSERT_TRUE(box_->AddSlice(&a));
  ASSERT_TRUE(box_->InsertSlice(&b, 0, true));
  ASSERT_EQ(scene->TrackItems(SliceScene::kVideoTrack).size(), 2);
  int count = 0;
  ASSERT_TRUE(EditOperator::GetInstance()->Edt_GetSliceCount(SliceInfo::kVideo, &count));
  EXPECT_EQ(count, 2);

  SliceInfo opening = Video("v60_720p_snd.mp4", 1);
  ASSERT_TRUE(box_->ChangeFrontSlice(&opening));
  EXPECT_FALSE(box_->FrontButton()->isVisible());
  ASSERT_TRUE(box_->ChangeFrontSlice(nullptr));
  EXPECT_TRUE(box_->FrontButton()->isVisible());
  QSignalSpy clicked(box_, &EditWndContainer::Sig_VideoFrontBtnClick);
  box_->FrontButton()->click();
  EXPECT_EQ(clicked.count(), 1);
  ASSERT_TRUE(box_->ChangeFrontSlice(&opening));
  EXPECT_FALSE(box_->FrontButton()->isVisible());

  // The scene's selection reaches the edit page through the container.
  QSignalSpy selected(box_, &EditWndContainer::Sig_SliceSelected);
  scene->SelectItem(scene->TrackItems(SliceScene::kVideoTrack).at(1), true, false);
  ASSERT_EQ(selected.count(), 1);
  EXPECT_EQ(selected[0][1].toInt(), 1);

  // A delete request from the tool bar goes to the scene.
  emit box_->Sig_DelSelectedSlice();
  EXPECT_EQ(scene->TrackItems(SliceScene::kVideoTrack).size(), 2);
  ASSERT_TRUE(EditOperator::GetInstance()->Edt_GetSliceCount(SliceInfo::kVideo, &count));
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(box_->ClearAllSlices());
  EXPECT_TRUE(scene->TrackItems(SliceScene::kVideoTrack).isEmpty());
  ASSERT_TRUE(EditOperator::GetInstance()->Edt_GetSliceCount(SliceInfo::kVideo, &count));
  EXPECT_EQ(count, 0);
}

}  // namespace
