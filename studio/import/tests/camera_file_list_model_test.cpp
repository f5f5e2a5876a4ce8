// The camera tabs' list model without a window: rows in the order they came,
// one or many selected, the selected files in row order (a series as its
// pictures), removal, and the signals views follow.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "CameraFileListModel.h"

namespace {

using Selection = CameraFileListModel::Selection;

QVector<QString> Paths(const CameraFileListModel& model) {
  QVector<QString> paths;
  for (int row = 0; row < model.Count(); ++row) paths.append(model.Path(row));
  return paths;
}

TEST(CameraFileListModelTest, RowsKeepTheirOrderAndRoles) {
  CameraFileListModel model;
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  EXPECT_EQ(model.AddFile(QString()), -1);
  EXPECT_EQ(model.AddFile("/card/b.jpg"), 0);
  // A burst arrives in one insertion; empty paths are left out.
  EXPECT_EQ(model.AddFiles({"/card/e1.jpg", QString(), "/card/e2.jpg"}, {"/t/e1.jpg"}, 3), 2);
  EXPECT_EQ(model.AddFiles({}), 0);
  EXPECT_EQ(model.AddSeries({}), -1);
  EXPECT_EQ(model.AddSeries({"/card/t1.jpg", "/card/t2.jpg"}), 3);
  ASSERT_EQ(inserted.count(), 3);
  EXPECT_EQ(inserted[1][1].toInt(), 1);
  EXPECT_EQ(inserted[1][2].toInt(), 2);

  EXPECT_EQ(Paths(model), (QVector<QString>{"/card/b.jpg", "/card/e1.jpg", "/card/e2.jpg", "/card/t1.jpg"}));
  EXPECT_EQ(model.rowCount(), 4);
  const auto value = [&model](int row, int role) { return model.data(model.index(row), role); };
  EXPECT_EQ(value(1, Qt::DisplayRole).toString(), "/card/e1.jpg");
  EXPECT_EQ(value(1, CameraFileListModel::ThumbnailRole).toString(), "/t/e1.jpg");
  EXPECT_EQ(value(2, CameraFileListModel::ThumbnailRole).toString(), QString());
  EXPECT_EQ(value(2, CameraFileListModel::GroupRole).toInt(), 3);
  EXPECT_EQ(value(0, CameraFileListModel::GroupRole).toInt(), 0);
  EXPECT_EQ(value(3, CameraFileListModel::PicturesRole).value<QVector<QString>>(),
            (QVector<QString>{"/card/t1.jpg", "/card/t2.jpg"}));
  EXPECT_FALSE(value(4, Qt::DisplayRole).isValid());

  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  EXPECT_TRUE(model.SetThumbnail("/card/e2.jpg", "/t/e2.jpg"));
  EXPECT_FALSE(model.SetThumbnail("/card/none.jpg", "/t/none.jpg"));
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 2);
  EXPECT_EQ(value(2, CameraFileListModel::ThumbnailRole).toString(), "/t/e2.jpg");
}

TEST(CameraFileListModelTest, SelectedFilesFollowRowOrderInEitherMode) {
  struct Case {
    Selection mode;
    std::vector<int> select;  // rows selected in this order
    QVector<QString> files;   // the selection the import gets
  };
  const Case cases[] = {
      {Selection::kMany, {2, 0}, {"/a.jpg", "/c.jpg"}},
      {Selection::kMany, {3}, {"/s1.jpg", "/s2.jpg", "/s3.jpg"}},
      {Selection::kMany, {3, 1}, {"/b.jpg", "/s1.jpg", "/s2.jpg", "/s3.jpg"}},
      {Selection::kOne, {2, 0}, {"/a.jpg"}},
      {Selection::kOne, {0, 3}, {"/s1.jpg", "/s2.jpg", "/s3.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    CameraFileListModel model(c.mode);
    model.AddFiles({"/a.jpg", "/b.jpg", "/c.jpg"});
    model.AddSeries({"/s1.jpg", "/s2.jpg", "/s3.jpg"});
    QSignalSpy selection(&model, &CameraFileListModel::Sig_SelectionChanged);
    for (int row : c.select) EXPECT_TRUE(model.SetSelected(row, true));
    EXPECT_EQ(model.SelectedFiles(), c.files);
    EXPECT_EQ(selection.count(), static_cast<int>(c.select.size()));
    EXPECT_TRUE(model.SetSelected(c.select.back(), true));  // no change, no signal
    EXPECT_EQ(selection.count(), static_cast<int>(c.select.size()));
    EXPECT_FALSE(model.SetSelected(4, true));
    EXPECT_FALSE(model.SetSelected(-1, true));
    EXPECT_TRUE(model.ClearSelection());
    EXPECT_TRUE(model.SelectedFiles().isEmpty());
    for (int row = 0; row < model.Count(); ++row) EXPECT_FALSE(model.IsSelected(row));
  }
  CameraFileListModel empty;
  EXPECT_FALSE(empty.ClearSelection());
}

TEST(CameraFileListModelTest, SelectingOneRowTellsTheViewsOfEveryRowThatChanged) {
  CameraFileListModel model(Selection::kOne);
  model.AddFiles({"/a.jpg", "/b.jpg", "/c.jpg"});
  ASSERT_TRUE(model.SetSelected(0, true));
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  ASSERT_TRUE(model.SetSelected(2, true));
  // Row 0 lost its mark and row 2 got it; row 1 did not change.
  ASSERT_EQ(changed.count(), 2);
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
  EXPECT_EQ(changed[1][0].toModelIndex().row(), 2);
  EXPECT_EQ(changed[1][2].value<QVector<int>>(), QVector<int>{CameraFileListModel::SelectedRole});
  EXPECT_EQ(model.data(model.index(0), CameraFileListModel::SelectedRole).toBool(), false);
  EXPECT_EQ(model.data(model.index(2), CameraFileListModel::SelectedRole).toBool(), true);
}

TEST(CameraFileListModelTest, RemovingRowsTakesTheirSelectionAlong) {
  CameraFileListModel model;
  model.AddFiles({"/a.jpg", "/b.jpg", "/c.jpg"});
  model.SetSelected(1, true);
  model.SetSelected(2, true);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy selection(&model, &CameraFileListModel::Sig_SelectionChanged);
  EXPECT_FALSE(model.Remove(3));
  EXPECT_TRUE(model.Remove(0));  // not selected: the selection stays
  EXPECT_EQ(selection.count(), 0);
  EXPECT_EQ(model.SelectedFiles(), (QVector<QString>{"/b.jpg", "/c.jpg"}));
  EXPECT_TRUE(model.Remove(0));
  EXPECT_EQ(selection.count(), 1);
  EXPECT_EQ(model.SelectedFiles(), QVector<QString>{"/c.jpg"});
  EXPECT_EQ(removed.count(), 2);
  EXPECT_EQ(model.RowOf("/c.jpg"), 0);
  EXPECT_EQ(model.RowOf("/a.jpg"), -1);
  model.Clear();
  EXPECT_EQ(model.Count(), 0);
  EXPECT_EQ(selection.count(), 2);
  EXPECT_TRUE(model.SelectedFiles().isEmpty());
}

}  // namespace
