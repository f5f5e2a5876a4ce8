/* The decoder's interface header compiles on its own, as C. */
#include "avcdec.h"

int AvcHeaderCheckCompiles(void) { return (int)sizeof(AvcDecodeIo) + AVCDEC_OK; }
