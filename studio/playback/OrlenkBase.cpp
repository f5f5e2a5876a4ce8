/*
 * Builds the shared controller base as a QObject without a parent.
 */
#include "OrlenkBase.h"

OrlenkBase::OrlenkBase() : QObject(nullptr) {}

OrlenkBase::~OrlenkBase() = default;
