// The time-lapse speed dialog playing a real preview movie to its end.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "CCustomSlider.h"
#include "TimelapseSpeedDialog.h"
#include "glimra.h"
#include "sonvik.h"
#include "studio_qt_test.h"
#include "studio_test.h"

namespace {

TEST(TimelapsePreview, EndOfPreviewShowsTheTotalAndReplaysFromTheStart) {
  // 60 pictures make a 2-second movie at 1X, as long as the preview clip.
  QVector<QString> pictures;
  for (int i = 0; i < 60; ++i) pictures.push_back(QString("/card/T%1.JPG").arg(i));
  TimelapseSpeedDialog dlg;
  // The display and sound layers record instead of showing and playing.
  GLM_SetBackend(GLM_BACKEND_RECORDING);
  GLM_RecordReset();
  GLM_RecordWindow(reinterpret_cast<void*>(dlg.findChild<QWidget*>("pPreviewWnd")->winId()), 64, 64);
  SVK_SetBackend(SVK_BACKEND_RECORDING);
  SVK_RecordReset(64u << 20, 0);
  ASSERT_TRUE(dlg.SetTimelapseFile(pictures, QString::fromStdString(studio_test::MediaPath("preview/v25_snd.mp4"))));
  auto* slider = dlg.findChild<CCustomSlider*>("pPlaySlider");
  auto* time = dlg.findChild<QLabel*>("pLabelPlayTime");
  const bool ended = studio_test::QtWaitUntil([&] { return time->text() == "00:02/00:02"; });
  ASSERT_TRUE(ended) << time->text().toStdString() << " slider " << slider->value();
  EXPECT_EQ(slider->value(), 65535);
  dlg.findChild<QPushButton*>("pBtnPlayPause")->click();
  ASSERT_TRUE(studio_test::QtWaitUntil([&] { return time->text().startsWith("00:0") && slider->value() < 65535; }));
  dlg.findChild<QPushButton*>("pBtnCancel")->click();
  GLM_RecordReset();
  GLM_SetBackend(GLM_BACKEND_SDL);
  SVK_SetBackend(SVK_BACKEND_SDL);
}

}  // namespace
