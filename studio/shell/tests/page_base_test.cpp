// The main window tells a page from any other widget through the meta-object
// and asks the page its type.
#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include "RollbackPageBase.h"

// The system's font configuration library keeps blocks it never frees once
// the widget toolkit has loaded fonts.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

class EditPage : public RollbackPageBase {
 public:
  using RollbackPageBase::RollbackPageBase;
  int GetPageType() override { return kPageTypeMediaEdit; }
};

QApplication& App() {
  static int argc = 1;
  static char name[] = "shell_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

TEST(RollbackPageBase, PagesAreFoundThroughTheMetaObjectOtherWidgetsAreNot) {
  App();
  QWidget window;
  QWidget* page = new EditPage(&window, Qt::Widget);
  QWidget* plain = new QWidget(&window);

  EXPECT_EQ(page->parentWidget(), &window);
  RollbackPageBase* asPage = qobject_cast<RollbackPageBase*>(page);
  ASSERT_NE(asPage, nullptr);
  EXPECT_EQ(asPage->GetPageType(), 21);
  EXPECT_STREQ(asPage->metaObject()->className(), "RollbackPageBase");
  EXPECT_EQ(qobject_cast<RollbackPageBase*>(plain), nullptr);
  EXPECT_EQ(qobject_cast<RollbackPageBase*>(static_cast<QWidget*>(nullptr)), nullptr);
}

}  // namespace
