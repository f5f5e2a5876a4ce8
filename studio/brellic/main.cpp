// Brellic, the crash reporter: started by the studio's crash handler with the
// path of the crash report as its one argument, it tells the user that the
// studio stopped and where the report is, and can open the report's folder.
#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) return 2;
  const QFileInfo report(QString::fromLocal8Bit(argv[1]));

  QMessageBox box(QMessageBox::Critical, "NubraStudio",
                  "NubraStudio stopped because of an error.\n\nA crash report was written to:\n" +
                      report.absoluteFilePath());
  QPushButton* open = box.addButton("Open folder", QMessageBox::ActionRole);
  box.addButton(QMessageBox::Close);
  box.exec();
  if (box.clickedButton() == open) QDesktopServices::openUrl(QUrl::fromLocalFile(report.absolutePath()));
  return 0;
}
