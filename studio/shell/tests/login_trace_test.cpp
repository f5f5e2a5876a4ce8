// LoginTrace.xml: the bytes written, what reads back, and the move-to-front rule.
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "LoginTraceList.h"
#include "studio_test.h"

namespace {

using studio_test::ReadBytes;
using studio_test::TempDir;
using studio_test::WriteBytes;

QStringList Names(const LoginTraceList& list) {
  QStringList names;
  for (int i = 0; i < list.GetCount(); ++i) names << list.GetUser(i);
  return names;
}

// An unreadable or missing file is expected to give empty bytes, so it compares as an empty string
// instead of stopping the test.
std::string Text(const std::string& path) {
  const studio_test::Bytes bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Each case builds a start list, adds one name and compares the whole order. A known name trades
// places with the first: adding "c" to a, b, c gives c, b, a, where a rotation would give c, a, b.
TEST(LoginTraceList, AddUserSwapsWithTheFirstOrInsertsInFront) {
  struct Case {
    QStringList start;
    QString add;
    QStringList expected;
  } cases[] = {
      {{"a", "b", "c"}, "c", {"c", "b", "a"}},  // a swap, not a rotation
      {{"c", "b", "a"}, "d", {"d", "c", "b", "a"}},
      {{"d", "c", "b", "a"}, "d", {"d", "c", "b", "a"}},
      {{}, "x", {"x"}},
      {{"Bob"}, "bob", {"bob", "Bob"}},        // names compare case-sensitively
  };
  for (const Case& c : cases) {
    LoginTraceList list;
    // Added from last to first, because each new name goes in front: for a, b, c the calls are c,
    // b, a. This works only while the names in a start list are distinct.
    for (int i = c.start.size() - 1; i >= 0; --i) list.AddUser(c.start[i]);
    ASSERT_EQ(Names(list), c.start);
    list.AddUser(c.add);
    EXPECT_EQ(Names(list), c.expected) << c.add.toStdString();
  }
}

TEST(LoginTraceList, WritesTheDocumentByteForByteAndReadsItBack) {
  TempDir dir;
  const std::string folder = dir.File("config");
  {
    LoginTraceList list;
    list.Load(QString::fromStdString(folder));
    EXPECT_EQ(list.GetCount(), 0);
    list.AddUser("bob");
    list.AddUser("alice");
    // The list is now this name, alice, bob; adding alice again swaps the first two, which gives
    // the order expected in the file.
    list.AddUser("a\"b&c<d>é");
    list.AddUser("alice");
    EXPECT_EQ(list.Save(), 0);
  }
  const std::string file = folder + "/LoginTrace.xml";
  // The quote, ampersand and less-than sign are escaped while the greater-than sign stays as it
  // is, and é is its two UTF-8 bytes.
  EXPECT_EQ(Text(file),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Users>\n"
            " <User name=\"alice\"/>\n"
            " <User name=\"a&quot;b&amp;c&lt;d>\xC3\xA9\"/>\n"
            " <User name=\"bob\"/>\n"
            "</Users>\n");
  struct stat st;
  // An assertion, since st holds nothing usable if stat fails. The mask drops the file type bits
  // and leaves the permissions, here access for the owner only.
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A fresh list, so the names can come only from the file.
  LoginTraceList again;
  again.Load(QString::fromStdString(folder));
  EXPECT_EQ(Names(again), (QStringList{"alice", "a\"b&c<d>é", "bob"}));
}

// The root's name and the nesting depth do not matter, and an element without the attribute counts
// as an empty name.
TEST(LoginTraceList, ReadsEveryUserElementKeepsDuplicatesAndEmptyNames) {
  TempDir dir;
  const std::string file = dir.File("LoginTrace.xml");
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Whatever>\n <User name=\"b\"/>\n <Group><User/></Group>\n"
      " <User name=\"b\"/>\n</Whatever>\n";
  ASSERT_TRUE(WriteBytes(file, text.data(), text.size()));

  LoginTraceList list;
  list.Load(QString::fromStdString(dir.path()));
  EXPECT_EQ(Names(list), (QStringList{"b", "", "b"}));
  // "b" is already first, so the order stays; a fourth entry would mean it was inserted, two would
  // mean duplicates were merged.
  list.AddUser("b");
  EXPECT_EQ(Names(list), (QStringList{"b", "", "b"}));
  list.Save();
  EXPECT_EQ(Text(file),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Users>\n <User name=\"b\"/>\n <User name=\"\"/>\n"
            " <User name=\"b\"/>\n</Users>\n");
}

// The unclosed document holds one complete user element, yet nothing of it may be kept: a parse
// error empties the whole result.
TEST(LoginTraceList, BadOrMissingFilesGiveAnEmptyListAndAnEmptyListWritesNothing) {
  struct Case {
    const char* content;  // null: no file
  } cases[] = {{nullptr}, {""}, {"<Users><User name=\"a\">"}, {"\x01\x02 not xml"}};
  for (const Case& c : cases) {
    // A new folder for each case, so the file saved at the end of one is not loaded by the next.
    TempDir dir;
    const std::string file = dir.File("LoginTrace.xml");
    if (c.content) {
      ASSERT_TRUE(WriteBytes(file, c.content, std::string(c.content).size()));
    }
    LoginTraceList list;
    list.Load(QString::fromStdString(dir.path()));
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetUser(0), QString());

    list.Save();  // empty: the file stays as it was
    if (c.content) EXPECT_EQ(Text(file), c.content);
    else EXPECT_TRUE(ReadBytes(file).empty());

    list.AddUser("n");
    list.Save();  // a damaged file is replaced by the next save with names
    EXPECT_EQ(Text(file), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Users>\n <User name=\"n\"/>\n</Users>\n");
  }
}

}  // namespace
