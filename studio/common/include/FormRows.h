// The row the studio's hand-built forms repeat: the title bar of a dialog (a
// title label, a stretch, a close button). The widgets
// get the object names the style sheets address, so a form built with these
// looks and answers as one built by hand.
#ifndef STUDIO_COMMON_FORMROWS_H
#define STUDIO_COMMON_FORMROWS_H

#include <QSize>
#include <QString>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace FormRows {

// How a title bar looks; the names are those the style sheets address.
struct TitleRowLook {
  int height = 0;          // fixed height of the bar; 0 leaves it free
  int leftMargin = 20;     // before the title
  int topMargin = 0;       // above the title and the button
  int rightMargin = 15;    // after the close button
  int spacing = -1;        // between the widgets; -1 leaves the style's
  QSize closeSize{22, 22};
  const char* containerName = "pTitleContainer";
  const char* labelName = "pLabelTitle";
  const char* closeName = "pBtnClose";
  const char* layoutName = "horizontalLayout";  // null: the layout stays unnamed
};

struct TitleRow {
  QWidget* container = nullptr;
  QHBoxLayout* layout = nullptr;
  QLabel* title = nullptr;
  QPushButton* close = nullptr;
};

// Builds a title bar in parent and adds it to column.
TitleRow AddTitleRow(QWidget* parent, QBoxLayout* column, const TitleRowLook& look = TitleRowLook());

}  // namespace FormRows

#endif  // STUDIO_COMMON_FORMROWS_H
