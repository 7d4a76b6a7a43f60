// The picker on the framework's native dialog.
#pragma once

#include <functional>

#include "framework/app.h"
#include "src/picker.h"

namespace kesto::desktop {

// Shows the dialog through the dialog plugin; once it has closed, checks and
// reads the picked file on the blocking pool and hands the result to `then`
// on the task pool. Returns at once: no thread waits for the dialog.
void pickLocalAttachmentThen(framework::App& app,
                             std::function<void(common::Result<PickResult>)> then);

}  // namespace kesto::desktop
