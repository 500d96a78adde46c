/*
 * Finds out how wide a frame the X11 window manager puts round a window, over Qt's own xcb
 * connection. WindowFrameMargins first settles the cases without X11 or a manager, then reads the
 * extents the manager stated, and only with ask sends a request and polls for the answer. An empty
 * result means the frame is not known, zero margins that there is none. The atoms and the last
 * silent manager are kept in unlocked statics, so calls belong on one thread.
 */
#include "platform/WindowFrames.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace quor {

namespace {

// xcb hands out replies allocated with malloc, which the caller must free.
template <class T>
using TReply = std::unique_ptr<T, decltype(&std::free)>;

xcb_connection_t* X11Connection() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app || QGuiApplication::platformName() != "xcb") return nullptr;
#if QT_CONFIG(xcb)
  if (auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>()) return x11->connection();
#endif
  return nullptr;
}

struct TAtoms {
  xcb_atom_t Check = XCB_ATOM_NONE, Supported = XCB_ATOM_NONE, Extents = XCB_ATOM_NONE, Request = XCB_ATOM_NONE;
};

// The 0 asks the server to create a missing atom, so XCB_ATOM_NONE comes back only when the
// request itself fails.
xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
  TReply<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
      &std::free);
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

const TAtoms& Atoms(xcb_connection_t* c) {
  // The program keeps one connection for its life.
  static xcb_connection_t* of = nullptr;
  // Kept because each lookup costs a round trip to the server.
  static TAtoms atoms;
  if (of != c) {
    atoms.Check = Intern(c, "_NET_SUPPORTING_WM_CHECK");
    atoms.Supported = Intern(c, "_NET_SUPPORTED");
    atoms.Extents = Intern(c, "_NET_FRAME_EXTENTS");
    atoms.Request = Intern(c, "_NET_REQUEST_FRAME_EXTENTS");
    of = c;
  }
  return atoms;
}

// The values of a 32-bit property (none when the window lacks it).
std::vector<uint32_t> Property32(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name, xcb_atom_t type,
                                 uint32_t count) {
  // count is in 32-bit units; a longer property is cut off there.
  TReply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, type, 0, count), nullptr),
                                     &std::free);
  std::vector<uint32_t> values;
  // A property the window lacks is answered with format 0 and no type, so it ends here too.
  if (!r || r->format != 32 || r->type != type) return values;
  const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
  // The length comes in bytes.
  values.assign(data, data + xcb_get_property_value_length(r.get()) / 4);
  return values;
}

// The property and QMargins order the sides differently: 1, 2, 30, 4 becomes left 1, top 30, right
// 2, bottom 4.
std::optional<QMargins> StatedExtents(xcb_connection_t* c, xcb_window_t w, const TAtoms& a) {
  const std::vector<uint32_t> v = Property32(c, w, a.Extents, XCB_ATOM_CARDINAL, 4);
  if (v.size() != 4) return std::nullopt;
  // Left, right, top, bottom.
  return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
}

}  // namespace

std::optional<QMargins> WindowFrameMargins(const QWindow* window, bool ask) {
  if (!window) return std::nullopt;
  xcb_connection_t* c = X11Connection();
  if (!c) {
    // On X11 without a usable connection the frame is unknown, which must not be reported as zero.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && QGuiApplication::platformName() == "xcb")
      return std::nullopt;
    return window->handle() ? window->frameMargins() : QMargins();
  }
  // winId would create the native window if there were none, so this test comes first.
  if (!window->handle()) return std::nullopt;
  const auto w = static_cast<xcb_window_t>(window->winId());
  const TAtoms& a = Atoms(c);
  // The reply names the root window of the window's screen, and a failure shows that the window
  // cannot be queried.
  TReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr), &std::free);
  if (!g) return std::nullopt;
  const xcb_window_t root = g->root;
  // A window manager announces itself on the root window.
  const std::vector<uint32_t> manager = Property32(c, root, a.Check, XCB_ATOM_WINDOW, 1);
  if (manager.empty()) return QMargins();
  if (std::optional<QMargins> m = StatedExtents(c, w, a)) return m;
  if (!ask) return std::nullopt;
  // A manager that once left a request unanswered is not asked again.
  static uint32_t silentManager = 0;
  if (manager[0] == silentManager) return std::nullopt;
  const std::vector<uint32_t> supported = Property32(c, root, a.Supported, XCB_ATOM_ATOM, 1024);
  // A manager that does not list the request would leave the loop below waiting in vain.
  if (std::find(supported.begin(), supported.end(), a.Request) == supported.end()) return std::nullopt;
  xcb_client_message_event_t e;
  std::memset(&e, 0, sizeof e);
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = w;
  e.type = a.Request;
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&e));
  xcb_flush(c);
  // The manager answers by setting the property; each look is a round trip.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    if (std::optional<QMargins> m = StatedExtents(c, w, a)) return m;
    // On a broken connection every read comes back empty; without this test the loop would run out
    // its second and blame the manager.
    if (xcb_connection_has_error(c)) return std::nullopt;
    if (std::chrono::steady_clock::now() > end) {
      // Remembers the manager by its announced window, so one with another window is asked again.
      silentManager = manager[0];
      return std::nullopt;
    }
    // The calling thread is blocked meanwhile, for about a second at worst.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace quor
