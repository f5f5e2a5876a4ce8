// The import failure dialog: the count with the failure sentence, the names
// one per line as plain text (names that look like markup shown as they
// are), a long list scrolling inside a dialog that keeps its size, and OK
// accepting it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "CImportMediaListErrorFm.h"
#include "CLanguageParser.h"

namespace {

QString Sentence() {
  return CLanguageParser::GetInstance()->FindStringByID("IDS_TarnixStudio_ImportErrorInfo",
                                                        QString::fromUtf8("个文件导入失败，请检查文件是否已损坏"));
}

TEST(ImportErrorDialog, CountAndNamesAsPlainText) {
  struct Case {
    QVector<QString> names;
  };
  QVector<QString> thirty;
  for (int i = 0; i < 30; ++i) thirty << QString("clip_%1.avi").arg(i);
  const Case cases[] = {
      {{"broken.mp4"}},
      {{"<b>bold</b>.mp4", "a&amp;b.jpg", "<img src=x>.mp3", "<!-- c -->.jpg"}},
      {thirty},
  };
  for (const Case& c : cases) {
    CImportMediaListErrorFm dlg;
    dlg.SetFailedFiles(c.names);
    SCOPED_TRACE(c.names.front().toStdString());
    EXPECT_EQ(dlg.LB_ErrorInfo->text(), QString::number(c.names.size()) + Sentence());
    EXPECT_EQ(dlg.TE_ErrorInfo->toPlainText(), QStringList(c.names.toList()).join("\n"));
    EXPECT_EQ(dlg.TE_ErrorInfo->document()->blockCount(), c.names.size());
    EXPECT_TRUE(dlg.TE_ErrorInfo->isReadOnly());
  }
}

TEST(ImportErrorDialog, LongListScrollsAndOkAccepts) {
  CImportMediaListErrorFm dlg;
  QVector<QString> names;
  for (int i = 0; i < 30; ++i) names << QString("a_rather_long_file_name_%1.mp4").arg(i);
  dlg.SetFailedFiles(names);
  dlg.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(dlg.size(), QSize(CImportMediaListErrorFm::kWidth, CImportMediaListErrorFm::kHeight));
  EXPECT_EQ(dlg.TE_ErrorInfo->height(), 168);
  EXPECT_GT(dlg.TE_ErrorInfo->verticalScrollBar()->maximum(), 0);

  QTimer::singleShot(0, dlg.PB_ErrorOk, [&] { QTest::mouseClick(dlg.PB_ErrorOk, Qt::LeftButton); });
  EXPECT_EQ(dlg.exec(), QDialog::Accepted);
}

}  // namespace
