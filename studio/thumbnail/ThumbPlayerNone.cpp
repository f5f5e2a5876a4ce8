// A build without the player library: no player of its own.
#include "ThumbPlayer.h"

ThumbPlayer* BuiltInThumbPlayer() { return nullptr; }
