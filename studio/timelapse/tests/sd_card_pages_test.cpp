// The no-camera and no-media pages: their initialisation with a language
// table that lacks their keys (none is loaded here).
#include <gtest/gtest.h>

#include <memory>

#include "SDCardPages.h"
#include "TextLabel.h"

namespace {

TEST(SDCardPagesTest, InitShowsPictureAndDefaultMessage) {
  std::unique_ptr<SDNoConnectWnd> noConnect(new SDNoConnectWnd());
  std::unique_ptr<SDNoPhotoWnd> noPhoto(new SDNoPhotoWnd());
  const struct {
    SDCardPage* page;
    bool ok;
    const char* name;
    QSize icon;
    const char* picture;
    const char* text;
    Qt::Alignment alignment;
  } cases[] = {
      {noConnect.get(), noConnect->Init(), "SDNoConnectWnd", {377, 152}, "sd_pc.png",
       "请将Nubra运动相机或者SD卡连接到电脑", Qt::AlignCenter},
      {noPhoto.get(), noPhoto->Init(), "SDNoPhotoWnd", {86, 68}, "sd_empty.png", "未在SD卡上发现延时摄影文件",
       Qt::AlignHCenter},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.ok) << c.name;
    EXPECT_EQ(c.page->objectName(), c.name);
    EXPECT_EQ(c.page->pWidgetIcon->size(), c.icon) << c.name;
    EXPECT_TRUE(c.page->pWidgetIcon->styleSheet().contains(c.picture)) << c.name;
    EXPECT_EQ(c.page->pLabelTitle->text(), QString::fromUtf8(c.text)) << c.name;
    EXPECT_EQ(c.page->pLabelTitle->alignment(), c.alignment) << c.name;
    EXPECT_EQ(c.page->pLabelTitle->height(), 22) << c.name;
  }
}

}  // namespace
