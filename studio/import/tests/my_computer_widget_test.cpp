// The computer page under Qt's offscreen platform, on a temporary folder tree.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "MyComputerWidget.h"
#include "studio_qt_test.h"
#include "studio_test.h"

namespace {

TEST(FolderHistory, VisitsBackAndNext) {
  // Each step: 'a' adds the folder named by the digit, '<' back, '>' next;
  // then the entries, the index and the two buttons.
  const struct {
    const char* steps;
    const char* entries;
    int index;
    bool back, next;
  } cases[] = {
      {"a0", "0", 0, false, false},
      {"a0a1a2", "012", 2, true, false},
      {"a0a1a2<<", "012", 0, false, true},
      {"a0a1a2<<<", "012", 0, false, true},
      {"a0a1a2>", "012", 2, true, false},
      {"a0a1a2a2", "012", 2, true, false},
      {"a0a1a2<<a1", "012", 0, false, true},  // the next entry again: unchanged
      {"a0a1a2<<a5", "05", 1, true, false},   // a new branch drops what lay ahead
      {"a0a1a2a3a4a5a6a7a8a9aAaB", "23456789AB", 9, true, false},
  };
  for (const auto& c : cases) {
    FolderHistory h;
    for (const char* p = c.steps; *p != '\0'; ++p) {
      if (*p == 'a') h.Add(QString(*++p));
      else if (*p == '<') h.Back();
      else h.Next();
    }
    EXPECT_EQ(h.entries().join(""), c.entries) << c.steps;
    EXPECT_EQ(h.index(), c.index) << c.steps;
    EXPECT_EQ(h.CanBack(), c.back) << c.steps;
    EXPECT_EQ(h.CanNext(), c.next) << c.steps;
  }
}

struct Page {
  MyComputerWidget widget;
  QListView* list = widget.findChild<QListView*>("pListViewCurDir");
  QFileSystemModel* model = qobject_cast<QFileSystemModel*>(list->model());

  // Shows a folder and waits for its listing.
  void Show(const QString& path, bool record = true) {
    QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
    widget.ShowFolder(path, record);
    if (model->rowCount(list->rootIndex()) == 0) {
      ASSERT_TRUE(loaded.wait(10000)) << path.toStdString();
    }
  }
  void Select(const QString& folder, const QStringList& names) {
    list->clearSelection();
    for (const QString& name : names)
      list->selectionModel()->select(model->index(QDir(folder).filePath(name)),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
};

void Touch(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

TEST(MyComputerWidget, SelectionFlagsAndFolderMode) {
  QTemporaryDir dir;
  const QString root = dir.path();
  QDir(root).mkpath("series/sub");
  QDir(root).mkpath("other");
  for (const char* name : {"series/a.jpg", "series/b.JPG", "series/.hidden", "clip.mp4"}) Touch(root + "/" + name);
  Page page;
  page.Show(root);

  QSignalSpy flags(&page.widget, &MyComputerWidget::Sig_SelectFile);
  page.Select(root, {"clip.mp4", "other"});
  page.Select(root, {"clip.mp4", "series"});  // a burst of changes gives one signal
  ASSERT_TRUE(flags.wait(5000));
  EXPECT_EQ(flags.count(), 1);
  EXPECT_EQ(flags[0][0].toInt(), 3);
  QVector<QString> files;
  page.widget.GetSelectedFiles(&files);
  EXPECT_EQ(files, QVector<QString>({root + "/clip.mp4", root + "/series"}));

  page.list->clearSelection();  // an empty selection emits nothing, even once the quiet time is over
  QCoreApplication::processEvents();
  studio_test::ElapseQtTimers(page.list);
  QCoreApplication::processEvents();
  EXPECT_EQ(flags.count(), 1);

  page.widget.SetFolderMode(true);
  EXPECT_EQ(page.list->selectionMode(), QAbstractItemView::SingleSelection);
  page.Select(root, {"series"});
  page.widget.GetSelectedFiles(&files);
  EXPECT_EQ(files, QVector<QString>({root + "/series/a.jpg", root + "/series/b.JPG"}));
}

// The page opens on the user's desktop folder, and on the home folder when
// the home has none: its path line names the folder and the list shows it.
TEST(MyComputerWidget, OpensOnTheDesktopOrElseTheHomeFolder) {
  for (const bool desktop : {true, false}) {
    SCOPED_TRACE(desktop ? "a desktop folder" : "no desktop folder");
    QTemporaryDir home;
    const QString root = QDir(home.path()).canonicalPath();
    studio_test::ScopedEnv homeVariable("HOME", root.toLocal8Bit().constData());
    studio_test::ScopedEnv config("XDG_CONFIG_HOME", (root + "/.config").toLocal8Bit().constData());
    if (desktop) {
      ASSERT_TRUE(QDir(root).mkpath("Desktop"));
    }
    const QString expected = desktop ? root + "/Desktop" : root;
    Page page;
    EXPECT_EQ(page.widget.findChild<QLineEdit*>("pLineEditDirPath")->text(), QDir::toNativeSeparators(expected));
    EXPECT_EQ(page.model->filePath(page.list->rootIndex()), expected);
  }
}

// The video filter names every kind of movie file the studio plays, AVI too.
TEST(MyComputerWidget, VideoFilterListsEveryMovieKind) {
  Page page;
  ASSERT_TRUE(page.widget.On_FilterChange(1));
  for (const char* kind : {"*.mp4", "*.mpg", "*.vob", "*.ts", "*.m2ts", "*.avi"})
    EXPECT_TRUE(page.model->nameFilters().contains(kind)) << kind;
}

TEST(MyComputerWidget, TwelveFoldersKeepTheLastTenAndBackStopsAtTheFirst) {
  QTemporaryDir dir;
  Page page;
  QString path = dir.path();
  for (int i = 0; i < 12; ++i) {
    path += QString("/f%1").arg(i);
    ASSERT_TRUE(QDir().mkpath(path));
    page.widget.ShowFolder(path, true);
  }
  EXPECT_EQ(page.widget.history().entries().size(), 10);
  auto* back = page.widget.findChild<QPushButton*>("pBtnLastFolder");
  auto* next = page.widget.findChild<QPushButton*>("pBtnNextFolder");
  EXPECT_TRUE(back->isEnabled());
  EXPECT_FALSE(next->isEnabled());
  for (int i = 0; i < 12; ++i) back->click();
  EXPECT_EQ(page.widget.history().index(), 0);
  EXPECT_FALSE(back->isEnabled());
  EXPECT_TRUE(next->isEnabled());
  EXPECT_TRUE(page.widget.history().entries().first().endsWith("/f2"));
}

}  // namespace
