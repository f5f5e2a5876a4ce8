// Answers Qt's own open-file dialog in a test, as a user who picks a file.
// Header only, for the tests that link Qt Widgets.
#ifndef STUDIO_FILE_DIALOG_TEST_H
#define STUDIO_FILE_DIALOG_TEST_H

#include <QFileDialog>
#include <QMetaObject>
#include <QString>
#include <QWidget>

namespace studio_test {

// Chooses path in the dialog and accepts it. QFileDialog::selectFile leaves
// the name field alone while the field has the focus (the user may be typing
// in it), which it has as soon as the dialog is the active window; so the
// focus is taken off first, or the dialog would stay open with no file named.
inline void ChooseFile(QFileDialog* dialog, const QString& path) {
  if (QWidget* focus = dialog->focusWidget()) focus->clearFocus();
  dialog->selectFile(path);
  QMetaObject::invokeMethod(dialog, "accept");
}

}  // namespace studio_test

#endif  // STUDIO_FILE_DIALOG_TEST_H
