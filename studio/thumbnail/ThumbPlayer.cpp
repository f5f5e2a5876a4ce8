#include "ThumbPlayer.h"

namespace {

ThumbPlayer* g_replacement = nullptr;

}  // namespace

ThumbPlayer* DefaultThumbPlayer() { return g_replacement ? g_replacement : BuiltInThumbPlayer(); }

void SetDefaultThumbPlayer(ThumbPlayer* player) { g_replacement = player; }
