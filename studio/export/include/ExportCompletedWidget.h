// The export dialog's last page. The success view says where the movie was
// saved and offers to show it in the file manager, to publish it (domestic
// edition) and to start a new movie; the failure view shows the engine's
// error text and offers nothing.
//
// GUI thread only.
#ifndef STUDIO_EXPORTCOMPLETEDWIDGET_H
#define STUDIO_EXPORTCOMPLETEDWIDGET_H

#include <QString>
#include <QWidget>

class CSkinButton;
class QLabel;

class ExportCompletedWidget : public QWidget {
  Q_OBJECT

 public:
  // Texts at least this wide (in the label's font) are elided to it.
  static constexpr int kPathTextMaxWidth = 380;
  // Width of the lines a failure's text wraps into.
  static constexpr int kFailTextWidth = 500;

  explicit ExportCompletedWidget(QWidget* parent = nullptr);

  // The success view for the movie at path; false (nothing changed) for an
  // empty path.
  bool SetExportSucc(QString path);
  // The failure view with the error text; the kept path stays. Returns true.
  bool SetExportFail(QString text);

  const QString& ExportFilePath() const { return filePath_; }

 public slots:
  // Shows the exported file in the file manager; false when it is gone.
  bool On_OpenFileFolder();
  // Asks for the exported file to be published; false when it is gone.
  bool On_ShareFile();

 signals:
  bool Sig_ShareMediaByExportSuccess(QString path);
  bool Sig_CreateNewMovie();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString filePath_;
  QWidget* pBodyContainer = nullptr;
  QWidget* pIconWidget = nullptr;
  QLabel* pIconLabel = nullptr;
  QLabel* pExportSuccTextLabel = nullptr;
  QWidget* pPathTextContainer = nullptr;
  QLabel* pPathTextLabel = nullptr;
  CSkinButton* pOpenPathBtn = nullptr;
  CSkinButton* pShareBtn = nullptr;
  CSkinButton* pCreateNewMovieBtn = nullptr;
};

#endif  // STUDIO_EXPORTCOMPLETEDWIDGET_H
