// The edit tool bar wired to the timeline container as the edit page wires
// it, over the real engine: selecting a slice loads its values into the
// controls; every control writes its field through the timeline model to the
// engine (read back through EditOperator) and the timeline's items follow, so the items stay
// equal to the engine's slices. Offscreen.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>

#include <string>

#include "CCustomSlider.h"
#include "CSkinButton.h"
#include "CLanguageParser.h"
#include "EditOperator.h"
#include "EditWndContainer.h"
#include "ExtendSlider.h"
#include "SliceItemBase.h"
#include "SliceScene.h"
#include "StatusBarContainer.h"
#include "TimelineModel.h"
#include "slice_builders.h"
#include "studio_test.h"

namespace {

using slice_test::Media;

// Builds a real edit container and a tool bar on one shared model, fills the timeline with two
// video clips, a music clip and a subtitle, and runs the tests against that. Selections travel
// from the container to the bar by signal; the bar writes through the model, and its update
// signals are chained back to the container. Tests select an item, operate a control or call its
// slot, then read the engine's record and compare it with the items. The order of steps inside a
// test matters, since later expectations rest on values written earlier.
class StatusBarContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    op_ = EditOperator::GetInstance();
    ASSERT_TRUE(op_ && op_->HasHandle());
    box_ = new EditWndContainer();
    bar_ = new StatusBarContainer();
    bar_->SetModel(box_->Model());
    QObject::connect(box_, &EditWndContainer::Sig_SliceSelected, bar_, &StatusBarContainer::On_SliceSelected);
    QObject::connect(bar_, &StatusBarContainer::Sig_UpdateSelectedSliceInfo, box_, &EditWndContainer::Sig_UpdateSelectedSliceInfo);
    QObject::connect(bar_, &StatusBarContainer::Sig_UpdateAllVideoSliceInfo, box_, &EditWndContainer::Sig_UpdateAllVideoSliceInfo);
    scene_ = box_->Scene();
    // The same clip goes in twice, so the two video slices differ only by index. A write that
    // lands on the wrong slice then shows up at the other index.
    for (const char* file : {"v25_720p_snd.mp4", "v25_720p_snd.mp4"}) {
      SliceInfo s;
      s.nSliceType = SliceInfo::kVideo;
      s.strFilePath = Media(file);
      s.nFileTimeLen = 2;
      s.nSliceTimeLen = 2;  // long enough to carry a transition
      ASSERT_TRUE(box_->AddSlice(&s));
    }
    SliceInfo music;
    music.nSliceType = SliceInfo::kMusic;
    music.strFilePath = Media("music_plain.mp3");
    music.nFileTimeLen = music.nSliceTimeLen = 2;
    ASSERT_TRUE(box_->AddSlice(&music));
    SliceInfo text;
    text.nSliceType = SliceInfo::kSubtitle;
    // For a subtitle, strFilePath carries the displayed text rather than a path.
    text.strFilePath = "hello";
    text.nSliceTimeLen = text.nFileTimeLen = 1;
    // Font number 6 and size 20 are picked for the subtitle test: the first has an entry in the
    // font box, the second has none in the size box.
    text.nSubtitleFontType = 6;
    text.nSubtitleFontSize = 20;
    ASSERT_TRUE(box_->AddSlice(&text));
  }
  void TearDown() override {
    // The bar goes first because it was handed the container's model, and the engine instance is
    // released only after both widgets are gone. If an assertion stops SetUp early, TearDown still
    // runs; widgets not yet created are null, and deleting null does nothing.
    delete bar_;
    delete box_;
    EditOperator::ReleaseInstance();
  }
  // Goes through the scene, so the bar learns of the selection by the same signal as in the edit
  // page. With transition set, the slice's transition mark is selected instead of its body.
  void Select(int track, int index, bool transition = false) {
    scene_->SelectItem(scene_->TrackItems(track).at(index), true, transition);
  }
  // Reads the record anew on each call, so a result kept from before a write does not follow later
  // changes.
  SliceInfo Engine(int kind, int index) { return slice_test::Read(op_, kind, index); }
  // Every item holds the engine's record of its slice in the fields the tool bar writes.
  ::testing::AssertionResult ItemsMatchEngine() {
    // Pairs a scene track with the engine's slice kind; the two are separate numberings and must
    // not be swapped.
    const int tracks[][2] = {{SliceScene::kVideoTrack, SliceInfo::kVideo},
                             {SliceScene::kMusicTrack, SliceInfo::kMusic},
                             {SliceScene::kSubtitleTrack, SliceInfo::kSubtitle}};
    for (const auto& t : tracks) {
      // Starts at -1, which no list size can equal, so a count the engine never filled in is
      // reported as a mismatch even for an empty track.
      int count = -1;
      op_->Edt_GetSliceCount(t[1], &count);
      const QList<SliceItemBase*>& items = scene_->TrackItems(t[0]);
      if (count != items.size()) return ::testing::AssertionFailure() << "kind " << t[1] << " count";
      for (int i = 0; i < count; ++i) {
        // e is a copy of the engine's record, while m is a reference to the item's own record.
        const SliceInfo e = Engine(t[1], i), &m = items[i]->GetSliceInfo();
        if (e.strFilePath != m.strFilePath || e.fPlaySpeed != m.fPlaySpeed || e.nTransType != m.nTransType ||
            e.nVideoVolume != m.nVideoVolume || e.nAudioVolume != m.nAudioVolume || e.bAudioLightOut != m.bAudioLightOut ||
            e.nSubtitleEffect != m.nSubtitleEffect || e.nSubtitleFontType != m.nSubtitleFontType ||
            e.nSubtitleFontSize != m.nSubtitleFontSize || e.nSliceTimeLen != m.nSliceTimeLen)
          return ::testing::AssertionFailure() << "kind " << t[1] << " index " << i;
      }
    }
    return ::testing::AssertionSuccess();
  }

  EditOperator* op_ = nullptr;
  EditWndContainer* box_ = nullptr;
  StatusBarContainer* bar_ = nullptr;
  SliceScene* scene_ = nullptr;
};

TEST_F(StatusBarContainerTest, VideoSpeedVolumeAndTransitionReachTheEngine) {
  Select(SliceScene::kVideoTrack, 1);
  ASSERT_EQ(bar_->SelectedKind(), 1);
  EXPECT_FALSE(bar_->pSliderPlaySpeed->isHidden());
  EXPECT_TRUE(bar_->pSwitchWidget->isHidden());
  CCustomSlider* speed = bar_->pSliderPlaySpeed->GetSlider();
  // Slider positions stand for speeds: 1 is half speed, 2 is normal and 3 is double. A newly added
  // slice therefore starts at 2.
  EXPECT_EQ(speed->value(), 2);
  QSignalSpy updated(bar_, &StatusBarContainer::Sig_UpdateSelectedSliceInfo);
  speed->setValue(1);
  EXPECT_EQ(Engine(SliceInfo::kVideo, 1).fPlaySpeed, 0.5f);
  EXPECT_EQ(bar_->pSliderPlaySpeed->GetRightLabel()->text(), "1/2X");
  ASSERT_EQ(updated.count(), 1);
  EXPECT_TRUE(updated[0][0].toBool());
  // Calls the slot directly because a Qt slider does not signal when it is set to the value it
  // already holds, so setValue(1) would never reach this check.
  EXPECT_FALSE(bar_->On_SetPlaySpeed(1));  // the position it already has writes nothing
  EXPECT_EQ(updated.count(), 1);
  // The fastest position, 2X, reaches the engine and the label; the slice
  // takes half its length on the timeline.
  speed->setValue(3);
  EXPECT_EQ(Engine(SliceInfo::kVideo, 1).fPlaySpeed, 2.0f);
  EXPECT_EQ(bar_->pSliderPlaySpeed->GetRightLabel()->text(), "2X");
  EXPECT_EQ(updated.count(), 2);
  // The neighbouring slice keeps normal speed: the write goes to the selected index alone.
  EXPECT_EQ(Engine(SliceInfo::kVideo, 0).fPlaySpeed, 1.0f);
  EXPECT_TRUE(ItemsMatchEngine());
  speed->setValue(1);
  EXPECT_EQ(Engine(SliceInfo::kVideo, 1).fPlaySpeed, 0.5f);

  // A speed the engine does not take leaves the slice, the label and the
  // slider as they were.
  SliceInfo gone = Engine(SliceInfo::kVideo, 1);
  int kind = SliceInfo::kVideo;
  // Deletes behind the model's back, so the bar still has index 1 selected while the engine no
  // longer has a slice there. That makes the next speed write fail.
  ASSERT_TRUE(op_->Edt_DeleteSlice(1, &kind));
  speed->setValue(0);
  EXPECT_EQ(speed->value(), 1);
  EXPECT_EQ(bar_->pSliderPlaySpeed->GetRightLabel()->text(), "1/2X");
  // Still three, from the moves to 1, 3 and 1; the failed write announces nothing.
  EXPECT_EQ(updated.count(), 3);
  // Restores the slice at its old index with its half speed. Without this the engine would hold
  // one video slice against two items, and the later ItemsMatchEngine checks would fail on the
  // count.
  ASSERT_TRUE(op_->InsertSlice(SliceInfo::kVideo, 1, &gone));

  struct Volume {
    int slider, written;
    const char* label;
  };
  // Full volume is 128, so 64 reads 50%. Slider value 1 is the special case: it is written as 0,
  // which is silence. The last round leaves slice 1 at 128, which the reselection at the end
  // relies on.
  for (const Volume& v : {Volume{64, 64, "50%"}, Volume{1, 0, "0%"}, Volume{128, 128, "100%"}}) {
    EXPECT_TRUE(bar_->On_SetVolume(v.slider)) << v.slider;
    EXPECT_EQ(Engine(SliceInfo::kVideo, 1).nVideoVolume, v.written) << v.slider;
    EXPECT_EQ(bar_->pSliderPlaySound->GetRightLabel()->text(), v.label) << v.slider;
    EXPECT_TRUE(ItemsMatchEngine()) << v.slider;
  }
  // One past the top of the range is refused.
  EXPECT_FALSE(bar_->On_SetVolume(129));

  // A transition mark selects the video slice: its tools, and writes to that slice.
  Select(SliceScene::kVideoTrack, 0, true);
  EXPECT_EQ(bar_->SelectedKind(), 1);
  EXPECT_EQ(bar_->SelectedIndex(), 0);
  EXPECT_FALSE(bar_->pSwitchWidget->isHidden());
  EXPECT_TRUE(bar_->pBtnCutSlice->isHidden());
  bar_->pBtnSwitchOverlay->click();
  // Transition types as the engine stores them: 2 for overlay, 1 for black, 0 for none.
  EXPECT_EQ(Engine(SliceInfo::kVideo, 0).nTransType, 2u);
  bar_->pBtnSwitchTransBlack->click();
  EXPECT_EQ(Engine(SliceInfo::kVideo, 0).nTransType, 1u);
  EXPECT_EQ(Engine(SliceInfo::kVideo, 1).nTransType, 0u);
  // With a transition mark selected the volume still goes to the slice that owns the mark, here
  // index 0.
  bar_->On_SetVolume(32);
  EXPECT_EQ(Engine(SliceInfo::kVideo, 0).nVideoVolume, 32);
  EXPECT_TRUE(ItemsMatchEngine());

  // Apply to all, then unchecking removes every transition.
  QSignalSpy all(bar_, &StatusBarContainer::Sig_UpdateAllVideoSliceInfo);
  // The first click checks the box and copies slice 0's type 1 to slice 1 as well; the second
  // unchecks it and sets both to 0.
  bar_->pCheckBoxApplySwitchToAll->click();
  for (int i : {0, 1}) EXPECT_EQ(Engine(SliceInfo::kVideo, i).nTransType, 1u) << i;
  EXPECT_TRUE(ItemsMatchEngine());
  bar_->pCheckBoxApplySwitchToAll->click();
  for (int i : {0, 1}) EXPECT_EQ(Engine(SliceInfo::kVideo, i).nTransType, 0u) << i;
  // One signal per click, not one per slice changed.
  EXPECT_EQ(all.count(), 2);
  EXPECT_TRUE(ItemsMatchEngine());

  // Reselecting loads the slice's values without writing anything.
  Select(SliceScene::kVideoTrack, 1);
  // Position 1 is the half speed restored with the reinserted slice; slice 0's volume of 32 must
  // not show here.
  EXPECT_EQ(speed->value(), 1);
  EXPECT_EQ(bar_->pSliderPlaySound->GetSlider()->value(), 128);
  EXPECT_TRUE(bar_->pBtnSwitchNone->isChecked());
}

TEST_F(StatusBarContainerTest, MusicVolumeAndFadeOutReachTheEngine) {
  Select(SliceScene::kMusicTrack, 0);
  ASSERT_EQ(bar_->SelectedKind(), 2);
  EXPECT_FALSE(bar_->pAudioLightOutWidget->isHidden());
  EXPECT_TRUE(bar_->pSliderPlaySpeed->isHidden());
  bar_->pSliderPlaySound->GetSlider()->setValue(96);
  EXPECT_EQ(Engine(SliceInfo::kMusic, 0).nAudioVolume, 96);
  // Music volume lives in its own field, and the video slices keep their default of 128.
  EXPECT_EQ(Engine(SliceInfo::kVideo, 0).nVideoVolume, 128);
  bar_->pCheckBoxAudioLightOut->click();
  EXPECT_TRUE(Engine(SliceInfo::kMusic, 0).bAudioLightOut);
  EXPECT_FALSE(bar_->On_SetPlaySpeed(0));  // no speed for music
  EXPECT_TRUE(ItemsMatchEngine());
}

TEST_F(StatusBarContainerTest, SubtitleStyleReachesTheEngine) {
  Select(SliceScene::kSubtitleTrack, 0);
  ASSERT_EQ(bar_->SelectedKind(), 3);
  EXPECT_FALSE(bar_->pSubtitleWidget->isHidden());
  // The box index is not the font number: index 2 is font 6, and index 1, chosen further down, is
  // font 3.
  EXPECT_EQ(bar_->pComboBoxFontType->currentIndex(), 2);  // font number 6
  EXPECT_EQ(bar_->pComboBoxFontSize->currentIndex(), 0);  // size 20 is not in the list
  // The font names come from the language's table (built-in Chinese names
  // for keys it lacks), and the box is as wide as the longest.
  ASSERT_TRUE(CLanguageParser::GetInstance()->LoadStringFile(CLanguageParser::kEnglish));
  StatusBarContainer english;
  QComboBox* fonts = english.pComboBoxFontType;
  ASSERT_EQ(fonts->count(), 7);
  EXPECT_EQ(fonts->itemText(0), "table Serif Heavy");
  EXPECT_EQ(fonts->itemText(1), QString::fromUtf8("黑体"));
  EXPECT_EQ(fonts->itemText(6), "table Sans Light with a long name");
  EXPECT_GT(fonts->width(), fonts->fontMetrics().horizontalAdvance(fonts->itemText(6)));
  QSignalSpy property(bar_, &StatusBarContainer::Sig_SubtitlePropertyChanged);
  bar_->pComboBoxFontType->setCurrentIndex(1);
  EXPECT_EQ(Engine(SliceInfo::kSubtitle, 0).nSubtitleFontType, 3u);
  bar_->pComboBoxFontSize->setCurrentIndex(7);
  EXPECT_EQ(Engine(SliceInfo::kSubtitle, 0).nSubtitleFontSize, 72u);
  // Counts the font and size changes only; the effect buttons are clicked afterwards.
  EXPECT_EQ(property.count(), 2);
  bar_->pBtnSubtitleFadeInOut->click();
  EXPECT_EQ(Engine(SliceInfo::kSubtitle, 0).nSubtitleEffect, 4u);
  bar_->pBtnSubtitleNone->click();
  EXPECT_EQ(Engine(SliceInfo::kSubtitle, 0).nSubtitleEffect, 0u);
  // The style writes must carry the subtitle's text along unchanged.
  EXPECT_EQ(Engine(SliceInfo::kSubtitle, 0).strFilePath, "hello");
  // Seven fonts occupy indexes 0 to 6, so 7 is the first one out of range; for sizes, 7 is still
  // valid and 8 is not.
  EXPECT_FALSE(bar_->On_SubtitleFontTypeChanged(7));
  EXPECT_FALSE(bar_->On_SubtitleFontSizeChanged(8));
  EXPECT_TRUE(ItemsMatchEngine());
}

TEST_F(StatusBarContainerTest, OpeningAndClosingClipChoosers) {
  QSignalSpy front(bar_, &StatusBarContainer::Sig_ChangeVideoFront);
  QSignalSpy tail(bar_, &StatusBarContainer::Sig_ChangeVideoTail);
  QSignalSpy custom(bar_, &StatusBarContainer::Sig_CustomVideoFront);
  struct Choice {
    QAbstractButton* button;
    QString path;
  };
  // Button and file numbers do not run in parallel: button 1 gives Front_2 and button 2 gives
  // Front_1. The tail buttons are crossed the same way. An empty path means no opening clip.
  const Choice fronts[] = {{bar_->pBtnVideoFront_1, StatusBarContainer::ClipPath("FrontTailEffect/Front_2.mp4")},
                           {bar_->pBtnVideoFront_2, StatusBarContainer::ClipPath("FrontTailEffect/Front_1.mp4")},
                           {bar_->pBtnVideoFront_3, StatusBarContainer::ClipPath("FrontTailEffect/Front_3.mp4")},
                           {bar_->pBtnVideoFront_Null, QString()}};
  for (const Choice& c : fronts) {
    c.button->click();
    ASSERT_FALSE(front.isEmpty());
    // takeLast removes the recorded signal, so the later isEmpty check also proves that no button
    // in this loop signalled twice.
    EXPECT_EQ(front.takeLast()[0].toString(), c.path);
  }
  bar_->pBtnVideoFront_Custom->click();
  EXPECT_EQ(custom.count(), 1);
  EXPECT_TRUE(front.isEmpty());
  bar_->pBtnVideoTail_1->click();
  bar_->pBtnVideoTail_2->click();
  ASSERT_EQ(tail.count(), 2);
  EXPECT_EQ(tail[0][0].toString(), StatusBarContainer::ClipPath("FrontTailEffect/Tail_2.mp4"));
  EXPECT_EQ(tail[1][0].toString(), StatusBarContainer::ClipPath("FrontTailEffect/Tail_1.mp4"));

  // An opening clip that is not built in marks the custom button; the
  // timeline's custom-opening button shows the page with "none" marked.
  SliceInfo opening;
  opening.nSliceType = SliceInfo::kVideo;
  opening.strFilePath = Media("v60_720p_snd.mp4");
  opening.nFileTimeLen = 2;
  opening.nSliceTimeLen = 1;
  // The opening clip takes index 0 of the video track and pushes the ordinary clips up by one, so
  // index 0 shows the opening page and index 1 the normal controls.
  ASSERT_TRUE(box_->ChangeFrontSlice(&opening));
  Select(SliceScene::kVideoTrack, 0);
  EXPECT_EQ(bar_->pStackedWidget->currentWidget(), bar_->pVideoFrontPage);
  EXPECT_TRUE(bar_->pBtnVideoFront_Custom->IsSelected());
  EXPECT_TRUE(bar_->On_VideoFrontBtnClick());
  EXPECT_TRUE(bar_->pBtnVideoFront_Null->IsSelected());
  EXPECT_FALSE(bar_->pBtnVideoFront_Custom->IsSelected());
  Select(SliceScene::kVideoTrack, 1);
  EXPECT_EQ(bar_->pStackedWidget->currentWidget(), bar_->pCtrlsPage);
}

}  // namespace
