// Running GNU tar, the one program that reads update packages.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/result.h"

namespace framework::updater {

// Starts tar with the arguments (after "tar"), its input and error output on
// /dev/null and its output on `stdoutFd` (-1: /dev/null); its pid.
common::Result<pid_t> startTar(const std::vector<std::string>& args, int stdoutFd = -1);

// Waits for a started tar to end: its exit status, or 128 and the signal.
int waitTar(pid_t pid);

}  // namespace framework::updater
