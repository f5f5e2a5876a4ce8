// The export dialog and the start page's panel as a user reads them, in every
// language the skin's tables carry (the skin plug-in's tables and pictures):
// each caption and button is as wide as its whole text, its text colour
// stands out from what lies behind it (contrast ratio 4.5 or more), and a
// picture of the page shows the text's pixels against that ground.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMap>
#include <QPluginLoader>
#include <QPushButton>
#include <QStackedWidget>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "CLanguageParser.h"
#include "CSkinButton.h"
#include "EditOperator.h"
#include "ExportCompletedWidget.h"
#include "ExportIncludeTitleDlg.h"
#include "ExportIncludeTitleWidget.h"
#include "ExportPoll.h"
#include "ExportProgressWidget.h"
#include "PreviewCoverWnd.h"
#include "StartPageClient.h"
#include "export_test_env.h"
#include "fake_clip_player.h"
#include "kestrin.h"

namespace {

const int kLanguages[] = {CLanguageParser::kChinese, CLanguageParser::kEnglish, CLanguageParser::kGerman,
                          CLanguageParser::kItalian};

double Channel(int v) {
  const double c = v / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double Luminance(QColor c) { return 0.2126 * Channel(c.red()) + 0.7152 * Channel(c.green()) + 0.0722 * Channel(c.blue()); }
double Contrast(QColor a, QColor b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The commonest colour of the area of a picture: the ground text lies on.
QColor Ground(const QImage& picture, const QRect& area) {
  QMap<QRgb, int> counts;
  const QRect r = area.intersected(picture.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) ++counts[picture.pixel(x, y) | 0xFF000000u];
  QRgb best = 0;
  int most = -1;
  for (auto it = counts.begin(); it != counts.end(); ++it)
    if (it.value() > most) {
      most = it.value();
      best = it.key();
    }
  return QColor(best);
}

// Pixels of the area that stand out from its ground (contrast 3 or more).
int TextPixels(const QImage& picture, const QRect& area) {
  const QColor ground = Ground(picture, area);
  const QRect r = area.intersected(picture.rect());
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) n += Contrast(QColor(picture.pixel(x, y)), ground) >= 3.0;
  return n;
}

class ExportLookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    export_test::Folders();
    skin_.setFileName(LINTARO_PLUGIN);
    ASSERT_TRUE(skin_.load()) << skin_.errorString().toStdString();
    FakeClipPlayer::Install();
  }
  void TearDown() override {
    EditOperator::ReleaseInstance();
    ClipPlayer::SetFactory(nullptr);
    CLanguageParser::GetInstance()->LoadStringFile(CLanguageParser::kEnglish);
  }

  // The area of w inside top, and the picture of top.
  static QRect Area(QWidget* w, QWidget* top) { return QRect(w->mapTo(top, QPoint(0, 0)), w->size()); }

  // A label shows its whole text inside the window, in a colour that reads
  // on its ground, and the picture shows the text.
  static void ExpectReadable(QLabel* label, QWidget* top, const QImage& picture) {
    ASSERT_NE(label, nullptr);
    SCOPED_TRACE(label->objectName().toStdString() + " \"" + label->text().toStdString() + "\"");
    ASSERT_FALSE(label->text().isEmpty());
    if (label->wordWrap()) {
      EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    } else {
      EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()));
    }
    EXPECT_TRUE(top->rect().contains(Area(label, top)));
    const QColor ground = Ground(picture, Area(label, top));
    EXPECT_GE(Contrast(label->palette().color(QPalette::WindowText), ground), 4.5);
    EXPECT_GT(TextPixels(picture, Area(label, top)), 15);
  }
  static void ExpectWhole(CSkinButton* button, QWidget* top) {
    ASSERT_NE(button, nullptr);
    SCOPED_TRACE(button->objectName().toStdString() + " \"" + button->CenterText().toStdString() + "\"");
    EXPECT_GE(button->width(), QFontMetrics(button->CenterFont()).horizontalAdvance(button->CenterText()));
    EXPECT_TRUE(top->rect().contains(Area(button, top)));
  }
  static void ExpectWhole(QPushButton* button, QWidget* top) {
    ASSERT_NE(button, nullptr);
    SCOPED_TRACE(button->objectName().toStdString() + " \"" + button->text().toStdString() + "\"");
    EXPECT_GE(button->contentsRect().width(), button->fontMetrics().horizontalAdvance(button->text()));
    EXPECT_TRUE(top->rect().contains(Area(button, top)));
  }

  QPluginLoader skin_;
};

TEST_F(ExportLookTest, EveryPageOfTheDialogReadsInEveryLanguage) {
  for (int language : kLanguages) {
    SCOPED_TRACE(language);
    CLanguageParser::GetInstance()->LoadStringFile(language);
    ExportIncludeTitleDlg dialog(nullptr);
    dialog.show();
    auto* stack = dialog.findChild<QStackedWidget*>("pClientStackedWidget");
    ASSERT_NE(stack, nullptr);
    const auto shoot = [&](int page) {
      stack->setCurrentIndex(page);
      QApplication::processEvents();
      return dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    const auto label = [&](const char* name) { return dialog.findChild<QLabel*>(name); };

    // The options page of a plain export (name and cover) and of a share
    // export (opening and ending clips and cover).
    const struct {
      int type;
      std::vector<const char*> captions;
    } options[] = {
        {ExportIncludeTitleWidget::kPlainExport, {"pLabelTitle", "pTitleLabel", "pCoverTextLabel"}},
        {ExportIncludeTitleWidget::kShareExport, {"pLabelTitle", "pFrontTextLabel", "pTailTextLabel", "pCoverTextLabel"}},
    };
    QImage picture;
    for (const auto& o : options) {
      SCOPED_TRACE(o.type);
      dialog.InitExport(o.type, false);
      picture = shoot(ExportIncludeTitleDlg::kOptionsPage);
      for (const char* name : o.captions) {
        ASSERT_TRUE(label(name)->isVisibleTo(&dialog)) << name;
        ExpectReadable(label(name), &dialog, picture);
      }
      for (const char* name : {"pBtnSelectCoverFromSlice", "pBtnSelectCoverFromPhoto"})
        ExpectWhole(dialog.findChild<QPushButton*>(name), &dialog);
      ExpectWhole(stack->widget(0)->findChild<CSkinButton*>("pShareBtn"), &dialog);
    }

    auto* progress = dialog.findChild<ExportProgressWidget*>();
    ASSERT_NE(progress, nullptr);
    progress->SetProgress(100);
    picture = shoot(ExportIncludeTitleDlg::kProgressPage);
    for (const char* name : {"pTipTextLabel", "pProgressTextLabel"}) ExpectReadable(label(name), &dialog, picture);
    ExpectWhole(progress->findChild<CSkinButton*>("pCancelBtn"), &dialog);

    auto* completed = dialog.findChild<ExportCompletedWidget*>();
    ASSERT_NE(completed, nullptr);
    ASSERT_TRUE(completed->SetExportSucc(export_test::MediaFolder() + "/Movie.mp4"));
    picture = shoot(ExportIncludeTitleDlg::kCompletedPage);
    for (const char* name : {"pExportSuccTextLabel", "pPathTextLabel"}) ExpectReadable(label(name), &dialog, picture);
    for (const char* name : {"pOpenPathBtn", "pShareBtn", "pCreateNewMoiveBtn"})
      ExpectWhole(completed->findChild<CSkinButton*>(name), &dialog);

    // A failed export's cause, a sentence or two: wrapped, whole, inside the
    // dialog and readable.
    for (uint32_t code : {KST_ERR_NOSPACE, KST_ERR_ACCESS, KST_ERR_DECODER}) {
      ASSERT_TRUE(completed->SetExportFail(ExportPoll::FailureText(code)));
      picture = shoot(ExportIncludeTitleDlg::kCompletedPage);
      QLabel* cause = label("pPathTextLabel");
      SCOPED_TRACE(cause->text().toStdString());
      EXPECT_GE(cause->height(), cause->heightForWidth(cause->width()));
      EXPECT_TRUE(dialog.rect().contains(Area(cause, &dialog)));
      EXPECT_GE(Contrast(cause->palette().color(QPalette::WindowText), Ground(picture, Area(cause, &dialog))), 4.5);
      EXPECT_GT(TextPixels(picture, Area(cause, &dialog)), 15);
      ExpectReadable(label("pExportSuccTextLabel"), &dialog, picture);
    }
    dialog.hide();
  }
}

// The cover dialog's title, time and tip on its dark face, and its buttons'
// texts on their pictures.
TEST_F(ExportLookTest, TheCoverDialogsTextsReadOnItsFace) {
  for (int language : kLanguages) {
    SCOPED_TRACE(language);
    CLanguageParser::GetInstance()->LoadStringFile(language);
    PreviewCoverWnd dialog(EditOperator::GetInstance());
    ASSERT_TRUE(dialog.InitPreview(false, QString(), QString()));
    dialog.show();
    QApplication::processEvents();
    const QImage picture = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (const char* name : {"pLabelTitle", "pLabelPlayTime", "pLabelTryPressSpace"})
      ExpectReadable(dialog.findChild<QLabel*>(name), &dialog, picture);
    for (const char* name : {"pBtnSetCover", "pBtnCancel"}) {
      SCOPED_TRACE(name);
      auto* button = dialog.findChild<QPushButton*>(name);
      ASSERT_NE(button, nullptr);
      const QRect area = Area(button, &dialog);
      EXPECT_GE(Contrast(button->palette().color(QPalette::ButtonText), Ground(picture, area)), 4.5);
      EXPECT_GT(TextPixels(picture, area.adjusted(4, 4, -4, -4)), 40);
    }
    dialog.On_Exit();
  }
}

// The domestic panel's buttons: dark text on their light pictures.
TEST_F(ExportLookTest, TheDomesticStartPanelsTextsReadOnTheirPictures) {
  CLanguageParser::GetInstance()->LoadStringFile(CLanguageParser::kChinese);
  QWidget body;
  body.resize(903, 563);
  StartPageClient panel(&body);
  panel.setFixedSize(body.size());
  body.show();
  panel.show();
  QApplication::processEvents();
  const QImage picture = body.grab().toImage().convertToFormat(QImage::Format_RGB32);
  for (const char* name : {"pBtnMakeMovie", "pBtnUploadFile", "pBtnLookMoreInfo"}) {
    SCOPED_TRACE(name);
    auto* button = panel.findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr);
    ASSERT_FALSE(button->text().isEmpty());
    const QRect area = Area(button, &body);
    EXPECT_GE(Contrast(button->palette().color(QPalette::ButtonText), Ground(picture, area)), 4.5);
    EXPECT_GT(TextPixels(picture, area.adjusted(4, 4, -4, -4)), 40);
    EXPECT_GE(button->contentsRect().width(), button->fontMetrics().horizontalAdvance(button->text()));
  }
}

}  // namespace
