#include "rollback_page_base.h"

RollbackPageBase::RollbackPageBase(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

RollbackPageBase::~RollbackPageBase() = default;
