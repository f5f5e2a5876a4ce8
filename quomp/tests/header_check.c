/* The exported header compiles on its own as C. */
#include "quomp.h"

static int CountEnd(void* user, unsigned reason) {
  (void)user;
  return (int)reason;
}

int QuompHeaderCompilesAsC(void) {
  QUOMP_HANDLE player = 0;
  QUOMP_PlayEndCallback fn = CountEnd;
  return (int)(sizeof player + sizeof fn) + (QUOMP_OK + QUOMP_ERR_ARGUMENT + QUOMP_ERR_FAILED);
}
