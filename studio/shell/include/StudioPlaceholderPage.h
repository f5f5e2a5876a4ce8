// A page of a fixed page type with nothing on it, standing for a page the
// program does not hold yet.
#ifndef STUDIO_PLACEHOLDER_PAGE_H
#define STUDIO_PLACEHOLDER_PAGE_H

#include "RollbackPageBase.h"

class StudioPlaceholderPage : public RollbackPageBase {
  Q_OBJECT

 public:
  StudioPlaceholderPage(int pageType, QWidget* parent) : RollbackPageBase(parent), pageType_(pageType) {}
  int GetPageType() override { return pageType_; }

 private:
  int pageType_;
};

#endif  // STUDIO_PLACEHOLDER_PAGE_H
