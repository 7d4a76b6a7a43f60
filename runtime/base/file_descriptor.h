// The runtime's file descriptor owner is the shared one.
#pragma once

#include "systems/file_descriptor.h"

namespace kesto::base {

using systems::FileDescriptor;

}  // namespace kesto::base
