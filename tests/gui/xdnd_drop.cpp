// xdnd_drop WINDOW PATH...: drops the files or folders PATH... on the X window WINDOW (a number, as
// xdotool prints it) in the display of $DISPLAY, as a file manager drops them: the drag-and-drop protocol
// of X (XDND) from a window of its own, the paths offered as text/uri-list, the drop at the middle of
// WINDOW. Exits 0 once the target has taken the drop and said it is finished with it; 1 when the target
// refuses it or never answers; 2 on wrong arguments or no display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr long kXdndVersion = 5;
// How long the target may take to answer each step; opening a ZIP or listing a folder happens within it.
constexpr auto kAnswerTimeout = std::chrono::seconds(60);

struct Atoms {
  Atom aware, enter, position, status, leave, drop, finished, selection, actionCopy, uriList;
};

Atoms internAtoms(Display* display) {
  const auto intern = [display](const char* name) { return XInternAtom(display, name, False); };
  return {intern("XdndAware"),      intern("XdndEnter"),    intern("XdndPosition"), intern("XdndStatus"),
          intern("XdndLeave"),      intern("XdndDrop"),     intern("XdndFinished"), intern("XdndSelection"),
          intern("XdndActionCopy"), intern("text/uri-list")};
}

// "file://" and the path, each byte outside the unreserved set and "/" written as %XX.
std::string fileUri(const std::string& path) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("/-._~", c) != nullptr) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

void sendMessage(Display* display, Window target, Atom type, const long (&data)[5]) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.display = display;
  event.xclient.window = target;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  for (int i = 0; i < 5; ++i) event.xclient.data.l[i] = data[i];
  XSendEvent(display, target, False, NoEventMask, &event);
  XFlush(display);
}

// A server time stamp, from a change to a property of our own window.
Time serverTime(Display* display, Window window) {
  XChangeProperty(display, window, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  XWindowEvent(display, window, PropertyChangeMask, &event);
  return event.xproperty.time;
}

// Hands the uri list to whoever asks for our selection.
void answerSelectionRequest(Display* display, const XSelectionRequestEvent& request, const Atoms& atoms,
                            const std::string& uris) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = display;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  reply.property = None;
  if (request.selection == atoms.selection && request.target == atoms.uriList) {
    const Atom property = request.property != None ? request.property : request.target;
    XChangeProperty(display, request.requestor, property, atoms.uriList, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(uris.data()), static_cast<int>(uris.size()));
    reply.property = property;
  }
  XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(display);
}

// Waits for a client message of `type` to our window, answering selection requests meanwhile; false
// when none comes in time.
bool awaitMessage(Display* display, Atom type, const Atoms& atoms, const std::string& uris, XEvent& message) {
  const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == SelectionRequest) {
        answerSelectionRequest(display, event.xselectionrequest, atoms, uris);
      } else if (event.type == ClientMessage && event.xclient.message_type == type) {
        message = event;
        return true;
      }
    }
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, 100);
  }
  return false;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: xdnd_drop WINDOW PATH...\n");
    return 2;
  }
  char* end = nullptr;
  errno = 0;
  const Window target = std::strtoul(argv[1], &end, 0);
  if (errno != 0 || end == argv[1] || *end != '\0') {
    std::fprintf(stderr, "xdnd_drop: %s is not a window number\n", argv[1]);
    return 2;
  }
  std::string uris;
  for (int i = 2; i < argc; ++i) uris += fileUri(argv[i]) + "\r\n";

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "xdnd_drop: no display\n");
    return 2;
  }
  const Atoms atoms = internAtoms(display);

  // The target must say that it takes drops, and in which version of the protocol.
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* value = nullptr;
  long version = 0;
  if (XGetWindowProperty(display, target, atoms.aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after,
                         &value) == Success &&
      value != nullptr && count == 1) {
    version = std::min(kXdndVersion, *reinterpret_cast<long*>(value));
  }
  if (value != nullptr) XFree(value);
  if (version < 3) {
    std::fprintf(stderr, "xdnd_drop: window %s takes no drops\n", argv[1]);
    return 1;
  }

  const Window source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display, source, PropertyChangeMask);
  const Time now = serverTime(display, source);
  XSetSelectionOwner(display, atoms.selection, source, now);

  // The middle of the target, in the root window's coordinates.
  XWindowAttributes attributes;
  XGetWindowAttributes(display, target, &attributes);
  int x = 0;
  int y = 0;
  Window child = None;
  XTranslateCoordinates(display, target, DefaultRootWindow(display), attributes.width / 2,
                        attributes.height / 2, &x, &y, &child);

  const long self = static_cast<long>(source);
  sendMessage(display, target, atoms.enter, {self, version << 24, long(atoms.uriList), 0, 0});
  sendMessage(display, target, atoms.position,
              {self, 0, (long(x) << 16) | (y & 0xFFFF), long(now), long(atoms.actionCopy)});
  XEvent status;
  if (!awaitMessage(display, atoms.status, atoms, uris, status)) {
    std::fprintf(stderr, "xdnd_drop: window %s did not answer the drag\n", argv[1]);
    return 1;
  }
  if ((status.xclient.data.l[1] & 1) == 0) {
    sendMessage(display, target, atoms.leave, {self, 0, 0, 0, 0});
    std::fprintf(stderr, "xdnd_drop: window %s refused the drag\n", argv[1]);
    return 1;
  }
  sendMessage(display, target, atoms.drop, {self, 0, long(now), 0, 0});
  XEvent finished;
  if (!awaitMessage(display, atoms.finished, atoms, uris, finished)) {
    std::fprintf(stderr, "xdnd_drop: window %s did not finish the drop\n", argv[1]);
    return 1;
  }
  // From version 5 on, the target tells whether it took the drop.
  const bool taken = version < 5 || (finished.xclient.data.l[1] & 1) != 0;
  XDestroyWindow(display, source);
  XCloseDisplay(display);
  if (!taken) {
    std::fprintf(stderr, "xdnd_drop: window %s did not take the drop\n", argv[1]);
    return 1;
  }
  return 0;
}
