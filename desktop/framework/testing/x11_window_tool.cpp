// The window helpers for scripts that drive a program as a user does:
//   x11-window find PID    prints "width height min_width min_height" and the
//                          title on a second line; exit 1 when no window is mapped
//   x11-window close PID   sends WM_DELETE_WINDOW, as a window manager's close
//                          button does; exit 1 when no window is mapped
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testing/x11_window.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: x11-window find|close PID\n");
    return 2;
  }
  const pid_t pid = static_cast<pid_t>(std::atol(argv[2]));
  if (std::strcmp(argv[1], "close") == 0) return framework::testing::closeWindow(pid) ? 0 : 1;
  if (std::strcmp(argv[1], "find") != 0) return 2;
  const framework::testing::SeenWindow seen = framework::testing::findWindow(pid);
  if (!seen.found) return 1;
  std::printf("%d %d %d %d\n%s\n", seen.width, seen.height, seen.minWidth, seen.minHeight,
              seen.title.c_str());
  return 0;
}
