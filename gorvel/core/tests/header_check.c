/* The exported header compiles on its own as C. */
#include "gorvel.h"

int GorvelHeaderCompilesAsC(void) {
  GRV_INPUT_PARAM param = {0};
  GRV_FRAME_INFOR info = {0};
  GRV_MEDIA_INFOR media = {0};
  return (int)(sizeof param + sizeof info + sizeof media);
}
