// The native attachment picker: one open-file dialog for the supported kinds,
// then the picked file's size, kind and name checks and its content.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "src/attachment_kinds.h"
#include "src/local_attachment.h"

namespace kesto::desktop {

// What an open-file dialog answers: a path, or a URL when the chooser
// works on URIs. No answer means the user cancelled.
struct DialogAnswer {
  enum class Form { kPath, kUrl };
  Form form = Form::kPath;
  std::string value;
};

// The dialog's one filter: a name and the supported kinds' extensions.
struct PickerFilter {
  std::string name;
  std::vector<std::string> extensions;
};
PickerFilter pickerFilter();

// None when the user cancelled; otherwise the file or one failure text.
using PickResult = common::Result<std::optional<LocalAttachment>>;

// The picker's answer for what the dialog answered (none: the user
// cancelled): the picked file checked and read. It blocks on the file, so
// it runs on the blocking pool once the dialog has closed.
PickResult pick_local_attachment_blocking(const std::optional<DialogAnswer>& answer);

// The file at `path` checked and read, as the picker returns it; `limit` is
// the largest size accepted.
common::Result<LocalAttachment> readLocalAttachment(const std::string& path,
                                                    uint64_t limit = kMaxAttachmentBytes);

// The local path that a dialog's answer names.
common::Result<std::string> pathFromDialogAnswer(const DialogAnswer& answer);

}  // namespace kesto::desktop
