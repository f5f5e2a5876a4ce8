#include "RollbackPageBase.h"

RollbackPageBase::RollbackPageBase(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

RollbackPageBase::~RollbackPageBase() = default;
