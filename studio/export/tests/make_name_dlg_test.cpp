// The movie-name dialog: what the name edit lets the user type, the checks
// of OK with their error texts and where the error shows, the keys, the
// result and the one signal; and the click rule of GifLabel.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "GifLabel.h"
#include "MakeNameDlg.h"
#include "MovieNameRules.h"
#include "export_test_env.h"

namespace {

// Fixture for the dialog tests. Each test gets a fresh dialog over an emptied media folder, so a
// name can be taken only if the test itself makes the file. The dialog is built with 7, the value
// that must come back as the first argument of its signal. edit_ and error_ are children of the
// dialog, so they are valid only while dlg_ holds it.
class MakeNameDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    media_ = export_test::MediaFolder();
    dlg_.reset(new MakeNameDlg(7));
    // A child widget counts as visible only while its window is shown, so the isVisible checks on
    // the error label depend on this.
    dlg_->show();
    // Both children are looked up by object name; a renamed one gives null, and the asserts below
    // then end the test before its body runs.
    edit_ = dlg_->findChild<QLineEdit*>(QStringLiteral("pNameEdit"));
    error_ = dlg_->findChild<QLabel*>(QStringLiteral("m_pLBError"));
    ASSERT_NE(edit_, nullptr);
    ASSERT_NE(error_, nullptr);
  }

  QString media_;
  std::unique_ptr<MakeNameDlg> dlg_;
  QLineEdit* edit_ = nullptr;
  QLabel* error_ = nullptr;
};

// Each key is validated on its own: a refused character is dropped and the next one still goes in,
// so the second row keeps its ten letters and loses the nine signs between them. The third row
// types 26 letters and keeps the first 20.
TEST_F(MakeNameDlgTest, TheEditTakesOnlyAllowedCharactersUpToTwenty) {
  const struct {
    const char* typed;
    const char* kept;
  } cases[] = {
      {"Trip 2016", "Trip 2016"},
      {"a\\b/c:d\"e<f>g|h?i*j", "abcdefghij"},
      {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrst"},
      {"..", ".."},  // typed, refused at OK
  };
  for (const auto& c : cases) {
    edit_->clear();
    QTest::keyClicks(edit_, QString::fromUtf8(c.typed));
    EXPECT_EQ(edit_->text(), QString::fromUtf8(c.kept)) << c.typed;
  }
  // Pasting goes through the same validator; other scripts pass.
  edit_->clear();
  // insert offers the whole text as one change, so a single bad character refuses all of it and
  // the edit stays empty instead of holding "badname".
  edit_->insert(QStringLiteral("bad/name"));
  EXPECT_EQ(edit_->text(), QString());
  edit_->insert(QString::fromUtf8("夏天的海边"));
  EXPECT_EQ(edit_->text(), QString::fromUtf8("夏天的海边"));
}

TEST_F(MakeNameDlgTest, OkChecksTheNameAgainstTheMediaFolder) {
  // An empty file is enough, as only its existence matters; the name "taken" collides with it
  // although the user types no extension.
  QFile taken(media_ + "/taken.mp4");
  ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
  taken.close();
  const struct {
    QString name;
    const char* error;  // null: accepted
  } cases[] = {
      {QString(), "Title cannot be empty."},
      {QStringLiteral("taken"), "Title exists."},
      {QStringLiteral("."), "名称无效"},
      {QStringLiteral(".."), "名称无效"},
      {QStringLiteral("a/b"), "名称无效"},  // set by the program: no validator in between
  };
  // The spy covers the refused names and the accepted one, so the single signal counted at the end
  // can only come from the last On_OK.
  QSignalSpy created(dlg_.get(), &MakeNameDlg::Sig_CreateNewMovie);
  for (const auto& c : cases) {
    edit_->setText(c.name);
    EXPECT_FALSE(dlg_->On_OK()) << c.name.toStdString();
    EXPECT_TRUE(error_->isVisible()) << c.name.toStdString();
    EXPECT_EQ(error_->text(), QString::fromUtf8(c.error));
    EXPECT_TRUE(dlg_->isVisible());
  }
  EXPECT_EQ(created.count(), 0);
  EXPECT_EQ(edit_->text(), QStringLiteral("a/b"));  // the typed text stays

  // Blanks count as a name and are kept as typed.
  edit_->setText(QStringLiteral("  "));
  EXPECT_TRUE(dlg_->On_OK());
  EXPECT_FALSE(dlg_->isVisible());
  EXPECT_EQ(dlg_->result(), 1);
  // This must stop the test on failure, because at(0) on an empty spy would read out of range.
  ASSERT_EQ(created.count(), 1);
  EXPECT_EQ(created.at(0).at(0).toInt(), 7);
  EXPECT_EQ(created.at(0).at(1).toString(), QStringLiteral("  "));
  EXPECT_EQ(dlg_->Name(), QStringLiteral("  "));
}

TEST_F(MakeNameDlgTest, TheErrorSitsInsideTheEditAndGoesOnTyping) {
  dlg_->On_OK();
  ASSERT_TRUE(error_->isVisible());
  EXPECT_EQ(error_->parentWidget(), edit_);
  const QRect edit = edit_->geometry();
  // The label is 100 by 26, ends 10 pixels before the right edge and is centred vertically: in an
  // edit 300 wide and 36 high it sits at x 190, y 5.
  EXPECT_EQ(error_->geometry(), QRect(edit.width() - 110, (edit.height() - 26) / 2, 100, 26));
  // The lookup has no name and takes whichever QTimer child it finds, so it relies on the dialog
  // having just this one.
  auto* timer = dlg_->findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), MakeNameDlg::kErrorShowMs);
  QTest::keyClick(edit_, Qt::Key_A);
  EXPECT_FALSE(error_->isVisible());
  EXPECT_FALSE(timer->isActive());
  // The timeout hides a shown error.
  dlg_->ShowError(QStringLiteral("x"));
  ASSERT_TRUE(error_->isVisible());
  // Emits the signal directly, so the test need not wait kErrorShowMs.
  QMetaObject::invokeMethod(timer, "timeout");
  EXPECT_FALSE(error_->isVisible());
}

TEST_F(MakeNameDlgTest, KeysAndTheModalRun) {
  // Other keys do nothing; Escape rejects.
  QTest::keyClick(dlg_.get(), Qt::Key_F1);
  EXPECT_TRUE(dlg_->isVisible());
  QTest::keyClick(dlg_.get(), Qt::Key_Escape);
  EXPECT_FALSE(dlg_->isVisible());
  EXPECT_EQ(dlg_->result(), 0);

  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    MakeNameDlg dlg(3);
    // Records, from inside the signal, that the dialog is already hidden when receivers hear of
    // the new name, and that both arguments are right.
    bool closedAtSignal = false;
    QObject::connect(&dlg, &MakeNameDlg::Sig_CreateNewMovie,
                     [&](int kind, QString name) { closedAtSignal = !dlg.isVisible() && kind == 3 && name == "Beach"; });
    // Has to be set up before exec, which blocks; the poll then runs in the dialog's own event
    // loop.
    export_test::AnswerModal([key](QWidget* modal) {
      auto* edit = modal->findChild<QLineEdit*>(QStringLiteral("pNameEdit"));
      QTest::keyClicks(edit, QStringLiteral("Beach"));
      QTest::keyClick(edit, key);  // the edit passes Return on to the dialog
    });
    EXPECT_EQ(dlg.exec(), 1) << key;
    EXPECT_TRUE(closedAtSignal) << key;
  }
}

// A click needs a press followed by a release with no leave between them, and either button will
// do. The last row shows that a release uses up the press: the second release adds nothing.
TEST(GifLabelTest, OneClickPerPressAndReleaseOnTheLabel) {
  enum Step { kPress, kRelease, kLeave, kRightPress, kRightRelease };
  const struct {
    std::vector<Step> steps;
    int clicks;
  } cases[] = {
      {{kPress, kRelease}, 1},
      {{kPress, kLeave, kRelease}, 0},
      {{kRelease}, 0},
      {{kRightPress, kRightRelease}, 1},
      {{kPress, kRelease, kRelease}, 1},
  };
  for (const auto& c : cases) {
    // A new label for each row keeps a press left over from one case out of the next.
    GifLabel label;
    label.resize(40, 20);
    label.show();
    QSignalSpy clicked(&label, &GifLabel::Sig_Clicked);
    for (Step s : c.steps) {
      switch (s) {
        case kPress: QTest::mousePress(&label, Qt::LeftButton); break;
        case kRelease: QTest::mouseRelease(&label, Qt::LeftButton); break;
        case kRightPress: QTest::mousePress(&label, Qt::RightButton); break;
        case kRightRelease: QTest::mouseRelease(&label, Qt::RightButton); break;
        case kLeave: {
          // The mouse helpers aim at the middle of the label by default, so leaving it is played
          // by sending the event directly.
          QEvent leave(QEvent::Leave);
          QApplication::sendEvent(&label, &leave);
          break;
        }
      }
    }
    // c is a reference into the table, so the subtraction gives the row number; a copy would break
    // it.
    EXPECT_EQ(clicked.count(), c.clicks) << &c - cases;
  }
}

}  // namespace
