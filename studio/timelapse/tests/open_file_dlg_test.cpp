// The import dialog under Qt's offscreen platform: temporary folder trees
// stand in for a camera card (through the disk watcher's source hook) and for
// the computer's folders.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>

#include "CHintMsgDlg.h"
#include "CommonHelper.h"
#include "ImportChoice.h"
#include "MyComputerWidget.h"
#include "OpenFileDlg.h"
#include "QUSBManager.h"
#include "SDCardPages.h"
#include "SSportCameraWidget.h"
#include "TimelapseOperator.h"
#include "TimelapseTipsDlg.h"
#include "studio_qt_test.h"

namespace {

void Touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

class OpenFileDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldTmp_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp_.path().toLocal8Bit());
    QUSBManager::GetInstance()->SetDiskSource([this] { return disks_; });
    QUSBManager::GetInstance()->InitUSBData();
  }
  void TearDown() override {
    QUSBManager::GetInstance()->SetDiskSource(nullptr);
    qputenv("TMPDIR", oldTmp_);
  }
  // The watcher reads the new list as it would a real mount change.
  void Plug(const QVector<QString>& disks) {
    disks_ = disks;
    QUSBManager::GetInstance()->InitUSBData();
  }

  // Shows folder in the computer page, selects names in it and waits for the
  // page's selection signal.
  static void Choose(OpenFileDlg& dlg, const QString& folder, const QStringList& names) {
    auto* list = dlg.ComputerBrowser()->findChild<QListView*>("pListViewCurDir");
    auto* model = qobject_cast<QFileSystemModel*>(list->model());
    QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
    dlg.ComputerBrowser()->ShowFolder(folder, true);
    if (model->rowCount(list->rootIndex()) == 0) {
      ASSERT_TRUE(loaded.wait(10000));
    }
    QSignalSpy chosen(dlg.ComputerBrowser(), &MyComputerWidget::Sig_SelectFile);
    list->clearSelection();
    for (const QString& name : names)
      list->selectionModel()->select(model->index(QDir(folder).filePath(name)),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_TRUE(chosen.wait(5000));
  }

  QTemporaryDir tmp_;
  QByteArray oldTmp_;
  QVector<QString> disks_;
};

// The dialog's choices without a window: the camera state from the tracker it
// is given, and what a selection imports as.
TEST_F(OpenFileDlgTest, ChoiceFollowsTheTrackerAndTheSelection) {
  QTemporaryDir card, empty;
  Touch(card.path() + "/DCIM/100NBRA/NBRA0001.JPG");
  Touch(empty.path() + "/MISC/readme.txt");
  TimelapseOperator tracker;
  ImportChoice choice(&tracker);
  EXPECT_EQ(choice.ScanCamera(), ImportChoice::CameraState::kNoDisk);
  Plug({empty.path()});
  EXPECT_TRUE(choice.HasDisk());
  EXPECT_EQ(choice.ScanCamera(), ImportChoice::CameraState::kNoMedia);
  Plug({card.path()});
  EXPECT_EQ(choice.ScanCamera(), ImportChoice::CameraState::kMedia);
  EXPECT_EQ(ImportChoice().ScanCamera(), ImportChoice::CameraState::kNoDisk);  // no tracker

  using Outcome = ImportChoice::Outcome;
  const QVector<QString> mixed{"/f/a.JPG", "/f/b.mp4", "/f/c.jpeg", "/f/jpg"};
  const struct {
    Outcome got;
    Outcome::Kind kind;
    QVector<QString> files;
  } cases[] = {
      {ImportChoice::FromCamera(0, {}), Outcome::kNothing, {}},
      {ImportChoice::FromCamera(0, {"/c/a.mp4"}), Outcome::kImportFiles, {"/c/a.mp4"}},
      {ImportChoice::FromCamera(ImportChoice::kTimelapseTab, {"/c/1.jpg", "/c/2.jpg"}), Outcome::kMakeTimelapse,
       {"/c/1.jpg", "/c/2.jpg"}},
      {ImportChoice::FromCamera(3, {"/c/p.jpg"}), Outcome::kImportFiles, {"/c/p.jpg"}},
      {ImportChoice::FromComputer({}, true), Outcome::kNothing, {}},
      {ImportChoice::FromComputer(mixed, false), Outcome::kImportFiles, mixed},
      {ImportChoice::FromComputer(mixed, true), Outcome::kMakeTimelapse, {"/f/a.JPG", "/f/c.jpeg"}},
      {ImportChoice::FromComputer({"/f/b.mp4", "/f/jpg"}, true), Outcome::kNoPictures, {}},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(cases[i].got.kind, cases[i].kind) << i;
    EXPECT_EQ(cases[i].got.files, cases[i].files) << i;
  }

  // The computer page: files alone, or folders alone for a time-lapse.
  EXPECT_TRUE(ImportChoice::ComputerImportAllowed(1, false));
  EXPECT_FALSE(ImportChoice::ComputerImportAllowed(3, false));
  EXPECT_FALSE(ImportChoice::ComputerImportAllowed(2, false));
  EXPECT_TRUE(ImportChoice::ComputerImportAllowed(2, true));
  EXPECT_FALSE(ImportChoice::ComputerImportAllowed(3, true));
  EXPECT_FALSE(ImportChoice::ComputerImportAllowed(0, true));
}

TEST_F(OpenFileDlgTest, CameraPageFollowsTheCard) {
  QTemporaryDir card, empty;
  Touch(card.path() + "/DCIM/100NBRA/NBRA0001.JPG");
  Touch(empty.path() + "/MISC/readme.txt");
  const QString thumbs = CommonHelper::GetUserTempPath() + "/Thumbnail";
  Touch(thumbs + "/a.jpg");
  QDir().mkpath(thumbs + "/keep");

  TimelapseOperator tracker;
  OpenFileDlg dlg(nullptr, &tracker);
  EXPECT_EQ(dlg.CurrentPage(), 1);
  EXPECT_EQ(dlg.pStackedWidget->count(), 4);
  dlg.show();  // no card: the computer page
  EXPECT_EQ(dlg.CurrentPage(), 1);
  EXPECT_EQ(dlg.pStackedWidget->currentWidget(), dlg.ComputerBrowser());
  EXPECT_TRUE(dlg.pBtnMyComputer->isChecked());
  EXPECT_FALSE(dlg.pCheckBoxImportTimelapse->isHidden());

  dlg.pBtnSDevice->click();  // the camera page without a card
  EXPECT_EQ(dlg.CurrentPage(), 0);
  EXPECT_EQ(dlg.pStackedWidget->currentWidget(), dlg.NoConnectPage());
  EXPECT_TRUE(dlg.pBtnSDevice->isChecked());
  EXPECT_FALSE(dlg.pBtnMyComputer->isChecked());
  EXPECT_TRUE(dlg.pCheckBoxImportTimelapse->isHidden());
  EXPECT_TRUE(dlg.pBtnTimelapseTips->isHidden());
  EXPECT_FALSE(dlg.pBtnImport->isEnabled());

  Plug({card.path()});  // a card with media arrives
  EXPECT_EQ(dlg.pStackedWidget->currentWidget(), dlg.CameraBrowser());
  QSignalSpy loaded(dlg.CameraBrowser(), &SSportCameraWidget::Sig_MediaLoaded);
  ASSERT_TRUE(!dlg.CameraBrowser()->IsLoading() || loaded.wait(10000));
  EXPECT_EQ(dlg.CameraBrowser()->files().photos, QVector<QString>({card.path() + "/DCIM/100NBRA/NBRA0001.JPG"}));

  Plug({empty.path()});  // a card without media
  EXPECT_EQ(dlg.pStackedWidget->currentWidget(), dlg.NoPhotoPage());
  EXPECT_TRUE(QFile::exists(thumbs + "/a.jpg"));

  Plug({});  // pulled: the thumbnails go, sub-folders stay
  EXPECT_EQ(dlg.pStackedWidget->currentWidget(), dlg.NoConnectPage());
  EXPECT_FALSE(QFile::exists(thumbs + "/a.jpg"));
  EXPECT_TRUE(QDir(thumbs + "/keep").exists());

  dlg.pBtnMyComputer->click();  // on the computer page a card change is ignored
  Plug({card.path()});
  EXPECT_EQ(dlg.CurrentPage(), 1);
  EXPECT_EQ(dlg.pStackedWidget->currentWidget(), dlg.ComputerBrowser());

  // With a card the dialog opens on the camera page at once, and reads the
  // card only once it is on the screen; a user who turns to the computer
  // page before then stays there.
  for (const bool turned : {false, true}) {
    SCOPED_TRACE(turned ? "turned to the computer" : "stays on the camera");
    dlg.hide();
    QSignalSpy read(dlg.CameraBrowser(), &SSportCameraWidget::Sig_MediaLoaded);
    dlg.show();
    EXPECT_EQ(dlg.CurrentPage(), 0);
    EXPECT_EQ(dlg.pStackedWidget->currentWidget(), dlg.CameraBrowser());
    EXPECT_TRUE(dlg.pBtnSDevice->isChecked());
    EXPECT_FALSE(dlg.CameraBrowser()->IsLoading()) << "the card is read before the dialog is on the screen";
    EXPECT_EQ(read.count(), 0);
    if (turned) {
      dlg.pBtnMyComputer->click();
      QCoreApplication::processEvents();
      EXPECT_EQ(dlg.CurrentPage(), 1);
      EXPECT_EQ(dlg.pStackedWidget->currentWidget(), dlg.ComputerBrowser());
      continue;
    }
    ASSERT_TRUE(read.wait(10000));
    EXPECT_EQ(dlg.CameraBrowser()->files().photos, QVector<QString>({card.path() + "/DCIM/100NBRA/NBRA0001.JPG"}));
  }
}

TEST_F(OpenFileDlgTest, ComputerPageImportsFilesOrATimelapseFolder) {
  QTemporaryDir dir;
  const QString root = dir.path();
  for (const char* name : {"clip.mp4", "pic.png", "series/A.JPG", "series/b.jpeg", "series/c.png", "none/c.png"})
    Touch(root + "/" + name);
  QDir(root).mkpath("folder");

  TimelapseOperator tracker;
  OpenFileDlg dlg(nullptr, &tracker);
  dlg.open();  // no card: the computer page
  QSignalSpy files(&dlg, &OpenFileDlg::Sig_ImportFile);
  QSignalSpy series(&dlg, &OpenFileDlg::Sig_CreateTimelapse);

  // Files and folders together cannot be imported as files; files alone can.
  Choose(dlg, root, {"clip.mp4", "folder"});
  EXPECT_FALSE(dlg.pBtnImport->isEnabled());
  Choose(dlg, root, {"clip.mp4", "pic.png"});
  EXPECT_TRUE(dlg.pBtnImport->isEnabled());
  dlg.pBtnImport->click();
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), 1);
  ASSERT_EQ(files.count(), 1);
  EXPECT_EQ(files[0][0].value<QVector<QString>>(), QVector<QString>({root + "/clip.mp4", root + "/pic.png"}));
  EXPECT_EQ(series.count(), 0);

  // The time-lapse box: one folder, its JPEG pictures in order.
  dlg.open();
  dlg.pCheckBoxImportTimelapse->setChecked(true);
  EXPECT_TRUE(dlg.pBtnImport->isEnabled());  // ticking enables it even with nothing chosen
  Choose(dlg, root, {"series"});
  EXPECT_TRUE(dlg.pBtnImport->isEnabled());
  dlg.pBtnImport->click();
  ASSERT_EQ(series.count(), 1);
  EXPECT_EQ(series[0][0].value<QVector<QString>>(), QVector<QString>({root + "/series/A.JPG", root + "/series/b.jpeg"}));
  EXPECT_EQ(files.count(), 1);

  // A folder without pictures: a hint, no signal, the dialog stays open.
  dlg.open();
  EXPECT_FALSE(dlg.pCheckBoxImportTimelapse->isChecked());  // the page resets the box
  dlg.pCheckBoxImportTimelapse->setChecked(true);
  Choose(dlg, root, {"none"});
  QString hint;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<Fennix::CHintMsgDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    hint = box->hintText();
    box->okButton()->click();
  });
  dlg.pBtnImport->click();
  EXPECT_EQ(hint, QString::fromUtf8("文件夹中图片素材为空"));
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(series.count(), 1);
  EXPECT_EQ(files.count(), 1);
  dlg.pBtnCancel->click();
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), 0);
}

// Enter never closes the dialog without a choice: typed into the path line
// (which takes no typing) or anywhere with nothing chosen it does nothing;
// with files chosen it imports them, as the import button does.
TEST_F(OpenFileDlgTest, EnterImportsTheChoiceAndNothingElse) {
  QTemporaryDir dir;
  const QString root = dir.path();
  Touch(root + "/clip.mp4");
  OpenFileDlg dlg;
  dlg.open();
  QSignalSpy files(&dlg, &OpenFileDlg::Sig_ImportFile);
  auto* path = dlg.ComputerBrowser()->findChild<QLineEdit*>("pLineEditDirPath");
  ASSERT_NE(path, nullptr);
  EXPECT_TRUE(path->isReadOnly());
  EXPECT_EQ(path->focusPolicy(), Qt::NoFocus);
  const QString shown = path->text();
  QTest::keyClicks(path, "/tmp");
  QTest::keyClick(path, Qt::Key_Return);
  EXPECT_EQ(path->text(), shown);
  EXPECT_TRUE(dlg.isVisible()) << "Enter closed the dialog with nothing chosen";
  QTest::keyClick(&dlg, Qt::Key_Enter);
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(files.count(), 0);

  Choose(dlg, root, {"clip.mp4"});
  ASSERT_TRUE(dlg.pBtnImport->isEnabled());
  QTest::keyClick(&dlg, Qt::Key_Return);
  EXPECT_FALSE(dlg.isVisible());
  ASSERT_EQ(files.count(), 1);
  EXPECT_EQ(files[0][0].value<QVector<QString>>(), QVector<QString>({root + "/clip.mp4"}));
}

TEST_F(OpenFileDlgTest, TipsShowOverAMaskAndHideTogether) {
  TimelapseOperator tracker;
  OpenFileDlg dlg(nullptr, &tracker);
  dlg.resize(900, 600);
  dlg.show();
  dlg.pBtnTimelapseTips->click();
  ASSERT_NE(dlg.MaskFrame(), nullptr);
  ASSERT_NE(dlg.TipsDialog(), nullptr);
  EXPECT_TRUE(dlg.MaskFrame()->isVisible());
  EXPECT_EQ(dlg.MaskFrame()->geometry(), QRect(0, 0, dlg.width(), dlg.height()));
  EXPECT_TRUE(dlg.TipsDialog()->isVisible());
  EXPECT_EQ(dlg.TipsDialog()->pos(),
            dlg.mapToGlobal(QPoint(dlg.width() - dlg.TipsDialog()->width(), dlg.height() - dlg.TipsDialog()->height())));
  emit dlg.MaskFrame()->Sig_PressMaskFrame();
  EXPECT_FALSE(dlg.MaskFrame()->isVisible());
  EXPECT_FALSE(dlg.TipsDialog()->isVisible());
}

}  // namespace
