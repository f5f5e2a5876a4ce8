/* The exported header compiles on its own as C. */
#include "kestrin.h"

int KestrinHeaderCompilesAsC(void) {
  KST_SLICE_INFOR slice = {0};
  KST_MEDIA_INFOR media = {0};
  KST_PLAY_POSITION position = {0};
  KST_PIC_PARA pictures = {0};
  return (int)(sizeof slice + sizeof media + sizeof position + sizeof pictures);
}
