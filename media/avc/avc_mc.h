// Luma and chroma motion compensation of the decoder: every kernel, plain and
// by tier, is declared with its contract in the kernel library's header.
#ifndef MEDIA_AVC_AVC_MC_H
#define MEDIA_AVC_AVC_MC_H

#include "avc/kernels/avc_kernels.h"

#endif  // MEDIA_AVC_AVC_MC_H
