// A window for the X11 sensor tests, in a process of its own:
//   vantore_test_window TITLE CLASS [--legacy-title] [--colour RRGGBB]
// With --legacy-title the title is set only as WM_NAME (Latin-1), as old programs do.
// Prints the window id once the window is mapped, then waits until standard input closes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string title = argv[1];
  std::string wm_class = argv[2];
  bool legacy = false;
  unsigned long colour = 0x336699;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--legacy-title") == 0) legacy = true;
    else if (std::strcmp(argv[i], "--colour") == 0 && i + 1 < argc) colour = std::strtoul(argv[++i], nullptr, 16);
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 3;
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 50, 50, 400, 300, 0, 0, colour);
  if (legacy) {
    XChangeProperty(d, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  } else {
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
  }
  std::string instance = wm_class;
  for (auto& c : instance) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  XClassHint hint{instance.data(), wm_class.data()};
  XSetClassHint(d, w, &hint);
  const long pid = getpid();
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XSelectInput(d, w, StructureNotifyMask);
  XMapWindow(d, w);
  for (XEvent e;;) {
    XNextEvent(d, &e);
    if (e.type == MapNotify) break;
  }
  std::printf("%lu\n", w);
  std::fflush(stdout);
  pollfd fds[2] = {{0, POLLIN, 0}, {ConnectionNumber(d), POLLIN, 0}};
  char buffer[64];
  for (;;) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
    }
    if (poll(fds, 2, 1000) < 0) break;
    if ((fds[0].revents & (POLLIN | POLLHUP)) && read(0, buffer, sizeof buffer) <= 0) break;
  }
  XCloseDisplay(d);
  return 0;
}
