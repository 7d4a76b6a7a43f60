// The runtime's locks are the shared annotated ones, so that what a mutex
// guards is written as GUARDED_BY and checked.
#pragma once

#include "systems/mutex.h"

namespace kesto::base {

using systems::CondVar;
using systems::Mutex;
using systems::MutexLock;
using systems::ReaderLock;
using systems::SharedMutex;
using systems::WriterLock;

}  // namespace kesto::base
