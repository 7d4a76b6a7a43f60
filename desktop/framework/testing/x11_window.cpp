/*
 * Finds and inspects the top-level X11 windows a given process shows, and asks them to close, so
 * tests can check the probe's windows from outside. Each public call opens its own display
 * connection, lists the root window's children, keeps the viewable ones whose _NET_WM_PID matches,
 * and closes the connection before returning. describe turns one window into a SeenWindow with its
 * size, minimum size hints, UTF-8 title, owner and modal flag.
 */
#include "testing/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <vector>

namespace framework::testing {

namespace {

// Windows of other programs come and go while the tree is read; one gone
// between the listing and a question about it is no failure of the test.
int ignoreVanishedWindows(Display*, XErrorEvent* e) {
  // Returning 0 lets Xlib carry on after the error; errors other than BadWindow are only printed.
  if (e->error_code != BadWindow) std::fprintf(stderr, "X error %d\n", e->error_code);
  return 0;
}

Display* openDisplay() {
  XSetErrorHandler(ignoreVanishedWindows);
  return XOpenDisplay(nullptr);
}

pid_t windowPid(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  pid_t pid = 0;
  // Asks for one 32-bit item; Xlib hands format-32 data back as an array of long, hence the
  // unsigned long read. A window without the property gives pid 0.
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) == Success &&
      data != nullptr && count == 1) {
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data != nullptr) XFree(data);
  return pid;
}

std::vector<Window> mappedWindowsOf(Display* d, pid_t pid) {
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  std::vector<Window> found;
  // Only direct children of the root are checked.
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return found;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes attrs;
    if (windowPid(d, children[i]) == pid && XGetWindowAttributes(d, children[i], &attrs) &&
        attrs.map_state == IsViewable) {
      found.push_back(children[i]);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

Window mappedWindowOf(Display* d, pid_t pid) {
  const std::vector<Window> all = mappedWindowsOf(d, pid);
  // The first match in XQueryTree's stacking order, bottom-most first; 0 when none.
  return all.empty() ? 0 : all.front();
}

SeenWindow describe(Display* d, Window w) {
  SeenWindow seen;
  seen.found = true;
  seen.id = w;
  XWindowAttributes attrs;
  XGetWindowAttributes(d, w, &attrs);
  seen.width = attrs.width;
  seen.height = attrs.height;
  XSizeHints hints{};
  long supplied = 0;
  // Minimum sizes are copied only when the hints carry PMinSize.
  if (XGetWMNormalHints(d, w, &hints, &supplied) && (hints.flags & PMinSize)) {
    seen.minWidth = hints.min_width;
    seen.minHeight = hints.min_height;
  }
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  // Up to 1024 32-bit units of title as UTF8_STRING; since that property is 8-bit, count is the
  // title's length in bytes.
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    seen.title.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  Window owner = 0;
  // transientFor is set only when the window names an owner window.
  if (XGetTransientForHint(d, w, &owner)) seen.transientFor = owner;
  // Reset so that the check below cannot free the title's buffer a second time when this request
  // returns no data.
  data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    const Atom modal = XInternAtom(d, "_NET_WM_STATE_MODAL", False);
    const auto* atoms = reinterpret_cast<const unsigned long*>(data);
    // modal becomes true if any of up to 64 state atoms is _NET_WM_STATE_MODAL.
    for (unsigned long i = 0; i < count; ++i) seen.modal = seen.modal || atoms[i] == modal;
  }
  if (data != nullptr) XFree(data);
  return seen;
}

}  // namespace

SeenWindow findWindow(pid_t pid) {
  SeenWindow seen;
  Display* d = openDisplay();
  if (d == nullptr) return seen;
  // Without a display or a matching window the SeenWindow stays as default-constructed; only
  // describe sets found.
  if (Window w = mappedWindowOf(d, pid)) seen = describe(d, w);
  XCloseDisplay(d);
  return seen;
}

std::vector<SeenWindow> windowsOf(pid_t pid) {
  std::vector<SeenWindow> out;
  Display* d = openDisplay();
  if (d == nullptr) return out;
  for (const Window w : mappedWindowsOf(d, pid)) out.push_back(describe(d, w));
  XCloseDisplay(d);
  return out;
}

bool closeWindow(pid_t pid) {
  Display* d = openDisplay();
  if (d == nullptr) return false;
  Window w = mappedWindowOf(d, pid);
  if (w != 0) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // A WM_DELETE_WINDOW message under WM_PROTOCOLS asks the program to close the window itself
    // rather than destroying it.
    XSendEvent(d, w, False, NoEventMask, &event);
    XFlush(d);
  }
  XCloseDisplay(d);
  // True when a window was found and the message sent; whether it closes is up to the program.
  return w != 0;
}

}  // namespace framework::testing
