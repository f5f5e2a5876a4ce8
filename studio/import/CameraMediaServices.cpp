#include "CameraMediaServices.h"

namespace {
CameraMediaServices* installed = nullptr;
}  // namespace

CameraMediaServices* CameraMediaServices::Get() { return installed; }
void CameraMediaServices::Install(CameraMediaServices* services) { installed = services; }
