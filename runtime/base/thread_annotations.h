// Lock contracts that clang's thread-safety analysis checks: the shared ones.
#pragma once

#include "systems/thread_annotations.h"
