/*
 * Joins the dialog plugin to the blocking picker by turning the dialog's string into a
 * DialogAnswer. The file is then checked and read on the blocking pool, and the outcome goes to
 * the caller's continuation.
 */
#include "src/picker_dialog.h"

#include "framework/plugins/dialog_plugin.h"

namespace kesto::desktop {

void pickLocalAttachmentThen(framework::App& app,
                             std::function<void(common::Result<PickResult>)> then) {
  PickerFilter filter = pickerFilter();
  // The callback captures app by reference, so app must outlive the dialog.
  app.plugin<framework::DialogPlugin>()->pickFile(
      {{std::move(filter.name), std::move(filter.extensions)}},
      [&app, then = std::move(then)](std::optional<std::string> picked) mutable {
        std::optional<DialogAnswer> answer;
        // On cancel, answer stays empty, which the blocking step turns into an ok result with no
        // file.
        if (picked) {
          // Files without a local path come back as URIs.
          answer = DialogAnswer{
              picked->starts_with('/') ? DialogAnswer::Form::kPath : DialogAnswer::Form::kUrl,
              std::move(*picked)};
        }
        app.pools().blockingThen<PickResult>(
            [answer = std::move(answer)] { return pick_local_attachment_blocking(answer); },
            std::move(then));
      });
}

}  // namespace kesto::desktop
