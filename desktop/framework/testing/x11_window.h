// What the X server and a window manager see of a program's window, and
// closing it the way a user does (WM_DELETE_WINDOW, not a destroy).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace framework::testing {

struct SeenWindow {
  bool found = false;
  unsigned long id = 0;            // the X window
  unsigned long transientFor = 0;  // WM_TRANSIENT_FOR: the window it belongs to
  bool modal = false;              // _NET_WM_STATE holds _NET_WM_STATE_MODAL
  std::string title;               // _NET_WM_NAME
  int width = 0;
  int height = 0;
  int minWidth = 0;  // WM_NORMAL_HINTS; 0 when not set
  int minHeight = 0;
};

// The mapped top-level window of the process.
SeenWindow findWindow(pid_t pid);

// Every mapped top-level window of the process (a dialog beside the main one).
std::vector<SeenWindow> windowsOf(pid_t pid);

// Sends WM_DELETE_WINDOW to the process's mapped window; false when none.
bool closeWindow(pid_t pid);

}  // namespace framework::testing
