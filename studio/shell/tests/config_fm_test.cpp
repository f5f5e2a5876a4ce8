// The settings dialog with an injected folder chooser: what it shows on
// opening, and what each way of closing it stores in CAppData.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

#include <vector>

#include <gtest/gtest.h>

#include "CAppData.h"
#include "CConfigFm.h"
#include "CHintMsgDlg.h"
#include "CTopTitleFm.h"
#include "shell_env.h"
#include "skin_tables.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

template <typename T>
T* Child(const QWidget& parent, const char* name) {
  T* child = parent.findChild<T*>(QLatin1String(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

class ConfigFmTest : public ::testing::Test {
 protected:
  // A start of the program: its settings object is made first.
  void SetUp() override { ASSERT_NE(CAppData::CreateInstance(), nullptr); }
  void TearDown() override { CAppData::ReleaseInstance(); }

  // The media folder stored in AppConfig.ini once the program has ended;
  // empty when none is stored.
  QString StoredMediaPath() {
    CAppData::ReleaseInstance();
    return QSettings(Q(env_.Config()) + "/AppConfig.ini", QSettings::IniFormat).value("Path/MediaPath").toString();
  }

  ShellEnv env_;
};

TEST_F(ConfigFmTest, OpensOnTheDefaultFolderMadeOnDiskWithTheTableTexts) {
  SkinTables tables(CLanguageParser::kEnglish, true);
  const QString media = Q(env_.Home()) + "/Videos/Tarnix";
  ASSERT_FALSE(QDir(media).exists());

  CConfigFm dialog;
  QLineEdit* field = Child<QLineEdit>(dialog, "LE_MediaPath");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), media);
  EXPECT_TRUE(QDir(media).exists());
  EXPECT_TRUE(field->isReadOnly());
  EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);

  EXPECT_EQ(Child<CTopTitleFm>(dialog, "FM_ConfigTitle")->TitleText(), "Setting");
  EXPECT_EQ(Child<QLabel>(dialog, "LB_MediaPath")->text(), "Save my movie to");
  EXPECT_EQ(Child<QPushButton>(dialog, "PB_MediaPath")->text(), "Edit");
  EXPECT_EQ(Child<QPushButton>(dialog, "PB_OK")->text(), "OK");
  EXPECT_EQ(Child<QPushButton>(dialog, "PB_Cannel")->text(), "Cancel");
}

TEST_F(ConfigFmTest, OnlyOkAfterAChangeStoresTheChosenFolder) {
  enum Close { kOk, kCancel, kTitleClose };
  const QString media = Q(env_.Home()) + "/Videos/Tarnix";
  const QString chosen = Q(env_.File("my movies"));
  struct Case {
    const char* name;
    std::vector<QString> answers;  // the chooser's answer at each press of the change button ("" = cancelled)
    Close close;
    bool stored;  // the chosen folder stored, dialog accepted
  };
  const Case cases[] = {
      {"a new folder, OK", {chosen}, kOk, true},
      {"a new folder, then a cancelled chooser, OK", {chosen, ""}, kOk, true},
      {"the current folder again, OK", {media}, kOk, false},
      {"no choice, OK", {}, kOk, false},
      {"a new folder, Cancel", {chosen}, kCancel, false},
      {"a new folder, the title bar's close button", {chosen}, kTitleClose, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(chosen).removeRecursively();
    ASSERT_TRUE(QFile::remove(Q(env_.Config()) + "/AppConfig.ini") || !QFile::exists(Q(env_.Config()) + "/AppConfig.ini"));
    ASSERT_NE(CAppData::CreateInstance(), nullptr);
    CConfigFm dialog;
    std::vector<QString> starts;
    size_t next = 0;
    dialog.SetFolderChooser([&](QWidget* parent, const QString&, const QString& start) {
      EXPECT_EQ(parent, &dialog);
      starts.push_back(start);
      return next < c.answers.size() ? c.answers[next++] : QString();
    });
    QLineEdit* field = Child<QLineEdit>(dialog, "LE_MediaPath");
    ASSERT_NE(field, nullptr);
    QString shown = field->text();
    for (size_t i = 0; i < c.answers.size(); ++i) {
      Child<QPushButton>(dialog, "PB_MediaPath")->click();
      ASSERT_EQ(starts.size(), i + 1);
      EXPECT_EQ(starts[i], shown);  // the chooser starts at the folder shown
      if (!c.answers[i].isEmpty()) shown = c.answers[i];
      EXPECT_EQ(field->text(), shown);
    }
    EXPECT_EQ(CAppData::CreateInstance()->GetCurrentMediaPath(), media) << "changed before the dialog closed";

    QSignalSpy added(CAppData::CreateInstance(), &CAppData::signalAddNewOwnMediaPath);
    QSignalSpy accepted(&dialog, &QDialog::accepted), rejected(&dialog, &QDialog::rejected);
    if (c.close == kOk) Child<QPushButton>(dialog, "PB_OK")->click();
    if (c.close == kCancel) Child<QPushButton>(dialog, "PB_Cannel")->click();
    if (c.close == kTitleClose) Child<CTopTitleFm>(dialog, "FM_ConfigTitle")->CloseButton()->click();
    EXPECT_EQ(accepted.count(), c.stored ? 1 : 0);
    EXPECT_EQ(rejected.count(), c.stored ? 0 : 1);
    EXPECT_EQ(CAppData::CreateInstance()->GetCurrentMediaPath(), c.stored ? chosen : media);
    EXPECT_EQ(QDir(chosen).exists(), c.stored);
    ASSERT_EQ(added.count(), c.stored ? 1 : 0);
    if (c.stored) {
      EXPECT_EQ(added[0][0].toString(), chosen);
    }
    EXPECT_EQ(StoredMediaPath(), c.stored ? chosen : QString());
  }
}

// A folder no file can be created in (the system's /proc takes none, for
// the administrator too, as a read-only disk would) is refused where the
// user chooses it, with a message that names it: the field keeps the folder
// before, and OK stores nothing.
TEST_F(ConfigFmTest, AFolderThatCannotBeWrittenToIsRefusedWhereItIsChosen) {
  SkinTables tables(CLanguageParser::kEnglish, true);
  const QString media = Q(env_.Home()) + "/Videos/Tarnix";
  const QString locked = QStringLiteral("/proc");
  CConfigFm dialog;
  dialog.SetFolderChooser([&](QWidget*, const QString&, const QString&) { return locked; });
  QStringList said;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* hint = qobject_cast<Fennix::CHintMsgDlg*>(QApplication::activeModalWidget())) {
      said << hint->hintText();
      hint->done(0);
    }
  });
  answer.start(20);
  Child<QPushButton>(dialog, "PB_MediaPath")->click();
  EXPECT_EQ(said, QStringList({"Movies cannot be saved in /proc because that folder cannot be written to. "
                               "Choose another folder."}));
  EXPECT_EQ(Child<QLineEdit>(dialog, "LE_MediaPath")->text(), media);
  Child<QPushButton>(dialog, "PB_OK")->click();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(StoredMediaPath(), QString());
}

}  // namespace
