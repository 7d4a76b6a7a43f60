// The native attachment picker: one open-file dialog for the supported kinds,
// then the picked file's size, kind and name checks and its content.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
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

// Shows a dialog for one existing file with one filter (a name and its
// extensions) and blocks until it closes; fails when no dialog can be shown.
using OpenFileDialog = std::function<base::Result<std::optional<DialogAnswer>>(
    const std::string& filterName, const std::vector<std::string>& extensions)>;

// None when the user cancelled; otherwise the file or one failure text.
using PickResult = base::Result<std::optional<LocalAttachment>>;

// The whole picker with the dialog given; blocks its thread.
PickResult pick_local_attachment_with(const OpenFileDialog& dialog);

// The file at `path` checked and read, as the picker returns it; `limit` is
// the largest size accepted.
base::Result<LocalAttachment> read_local_attachment(const std::string& path,
                                                    uint64_t limit = kMaxAttachmentBytes);

// The local path that a dialog's answer names.
base::Result<std::string> path_from_dialog_answer(const DialogAnswer& answer);

}  // namespace kesto::desktop
