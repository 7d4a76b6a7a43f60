#include "src/picker_dialog.h"

#include "framework/plugins/dialog_plugin.h"

namespace kesto::desktop {

PickResult pick_local_attachment_blocking(framework::App& app) {
  framework::DialogPlugin* dialogs = app.plugin<framework::DialogPlugin>();
  return pick_local_attachment_with(
      [dialogs](
          const std::string& filterName,
          const std::vector<std::string>& extensions) -> base::Result<std::optional<DialogAnswer>> {
        framework::Result<std::optional<std::string>> answer =
            dialogs->pickFile({{filterName, extensions}});
        if (!answer) return base::Internal("打开文件选择器失败：" + answer.error());
        if (!*answer) return std::optional<DialogAnswer>();
        const std::string& value = **answer;
        // Files without a local path come back as URIs.
        return std::optional<DialogAnswer>(DialogAnswer{
            value.starts_with('/') ? DialogAnswer::Form::kPath : DialogAnswer::Form::kUrl, value});
      });
}

}  // namespace kesto::desktop
