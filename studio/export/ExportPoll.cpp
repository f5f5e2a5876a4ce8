#include "ExportPoll.h"

#include <algorithm>

#include "CLanguageParser.h"
#include "EditOperator.h"
#include "kestrin.h"

ExportPoll ExportPoll::Read(uint32_t code, float progress) {
  ExportPoll poll;
  if (code != KST_OK) {
    poll.kind = kFailed;
    poll.code = code;
    return poll;
  }
  if (progress >= 1.0f) {
    poll.kind = kComplete;
    poll.percent = 100;
    return poll;
  }
  // Below 1.0 the movie is not complete yet: at most 99.
  const double percent = static_cast<double>(progress) * 100.0;
  poll.percent = percent > 0.0 ? std::min(static_cast<int>(percent), 99) : 0;
  return poll;
}

QString ExportPoll::FailureText(uint32_t code) {
  switch (code) {
    case KST_ERR_NOSPACE:
      return LanguageText("IDS_TarnixStudio_ExportDiskFull",
                          "磁盘空间不足，无法保存影片。请释放一些空间后重新导出。");
    case KST_ERR_ACCESS:
      return LanguageText("IDS_TarnixStudio_ExportFolderNotWritable",
                          "无法写入影片所在的文件夹，影片未能保存。请检查该文件夹的权限后重新导出。");
    case KST_ERR_DEMUXER:
    case KST_ERR_DECODER:
      return LanguageText("IDS_TarnixStudio_ExportSourceUnreadable",
                          "时间线上的某个片段无法读取。请删除或替换该片段后重新导出影片。");
    default:
      return EditOperator::GetErrorText(code);
  }
}
