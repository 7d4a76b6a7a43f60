/*
 * Remembers whether the runtime ended with the data-folder-held exit code and, from then on, gives
 * the page a message naming the home folder.
 */
#include "src/runtime_refusal.h"

#include "common/data_folder_lock.h"

namespace kesto::desktop {

void RuntimeRefusal::noteEnd(const TerminatedPayload& end) {
  if (end.code == common::kDataFolderHeldExitCode) folderHeld_ = true;
}

std::optional<std::string> RuntimeRefusal::text() const {
  if (!folderHeld_) return std::nullopt;
  return "Kesto 已在这个数据文件夹上运行（" + home_ + "），请先关闭正在运行的 Kesto，再重新打开";
}

}  // namespace kesto::desktop
