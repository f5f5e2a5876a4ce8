/*
 * Labels an audio slice's bar with its file's name.
 */
#include "AudioSliceItem.h"

#include "CommonHelper.h"

QString AudioSliceItem::BarText() const { return CommonHelper::GetFileNameFormPath(m_stSliceInfo.strFilePath); }
