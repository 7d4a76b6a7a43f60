// The picker on the framework's native dialog.
#pragma once

#include "framework/app.h"
#include "src/picker.h"

namespace kesto::desktop {

// Shows the dialog through the dialog plugin and checks and reads the
// picked file; blocks, so it runs on the blocking pool.
PickResult pick_local_attachment_blocking(framework::App& app);

}  // namespace kesto::desktop
