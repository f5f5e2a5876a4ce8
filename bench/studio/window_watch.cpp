// The X side of start_loop.sh: waits for a window manager, waits for a
// top-level window of a given title to be on the screen, and closes windows
// as a window manager's close button does. It works on $DISPLAY, through the
// window manager's client list (_NET_CLIENT_LIST), and waits on the server's
// events (root property changes, windows mapped), never on a clock.
// Usage:
//   window_watch wm <ms> [composited]  the manager runs (and composites)
//   window_watch shown <title> <ms>    a managed window titled <title> is viewable
//                                      (its id is printed)
//   window_watch close <title>         WM_DELETE_WINDOW to every window titled <title>
//                                      (their ids are printed)
// Exit status 0 on success, 1 when the wait ran out or no window matched,
// 2 on bad usage or no X server.
#include <xcb/xcb.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class Connection {
 public:
  Connection() : c_(xcb_connect(nullptr, nullptr)) {
    if (!xcb_connection_has_error(c_)) root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~Connection() { xcb_disconnect(c_); }
  bool Ok() const { return !xcb_connection_has_error(c_); }
  xcb_connection_t* Get() const { return c_; }
  xcb_window_t Root() const { return root_; }

  xcb_atom_t Atom(const char* name) const {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
  }

  // The property's bytes; empty when the window or the property is missing.
  std::string Property(xcb_window_t window, xcb_atom_t property, uint32_t longs = 1024) const {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, longs), nullptr);
    std::string value;
    if (reply) {
      const int bytes = xcb_get_property_value_length(reply);
      if (bytes > 0) value.assign(static_cast<const char*>(xcb_get_property_value(reply)), static_cast<size_t>(bytes));
    }
    std::free(reply);
    return value;
  }

  // The managed windows whose title (_NET_WM_NAME, else WM_NAME) is title.
  std::vector<xcb_window_t> Titled(const std::string& title) const {
    const std::string list = Property(root_, Atom("_NET_CLIENT_LIST"));
    const xcb_atom_t netName = Atom("_NET_WM_NAME");
    std::vector<xcb_window_t> found;
    for (size_t at = 0; at + sizeof(uint32_t) <= list.size(); at += sizeof(uint32_t)) {
      uint32_t window = 0;
      std::memcpy(&window, list.data() + at, sizeof window);
      std::string name = Property(window, netName);
      if (name.empty()) name = Property(window, XCB_ATOM_WM_NAME);
      if (name == title) found.push_back(window);
    }
    return found;
  }

  bool Viewable(xcb_window_t window) const {
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr);
    const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
  }

  // Asks for the root's property changes and its children's (the frames')
  // maps, the events after which a wait looks again.
  void WatchRoot() const {
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c_);
  }

  // Asks for window's own maps and unmaps.
  void WatchMaps(xcb_window_t window) const {
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c_, window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c_);
  }

  // Waits until done() holds, looking again after each batch of events; false
  // when ms ran out or the connection broke.
  template <typename Done>
  bool WaitUntil(Done done, long ms) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      const long left = static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return false;
      // The replies done() waited for may have brought events along, which
      // xcb holds in its queue: the socket no longer shows them. Look again
      // after those before waiting on the socket.
      bool queued = false;
      while (xcb_generic_event_t* event = xcb_poll_for_queued_event(c_)) {
        std::free(event);
        queued = true;
      }
      if (queued) continue;
      pollfd ready{xcb_get_file_descriptor(c_), POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left)) < 0) return false;
      while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) std::free(event);
      if (xcb_connection_has_error(c_)) return false;
    }
    return true;
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
};

int Usage() {
  std::fprintf(stderr,
               "usage: window_watch wm <ms> [composited] | shown <title> <ms> | close <title>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  Connection x;
  if (!x.Ok()) {
    std::fprintf(stderr, "window_watch: no X server at $DISPLAY\n");
    return 2;
  }
  if (command == "wm") {
    const bool composited = argc > 3 && std::string(argv[3]) == "composited";
    const xcb_atom_t check = x.Atom("_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t cm = x.Atom("_NET_WM_CM_S0");
    x.WatchRoot();
    const auto running = [&] {
      if (x.Property(x.Root(), check).empty()) return false;
      if (!composited) return true;
      // The compositor owns its selection; taking it sets no root property,
      // so this one is looked at again on the next event or at the end.
      xcb_get_selection_owner_reply_t* owner =
          xcb_get_selection_owner_reply(x.Get(), xcb_get_selection_owner(x.Get(), cm), nullptr);
      const bool owned = owner && owner->owner != XCB_NONE;
      std::free(owner);
      return owned;
    };
    if (x.WaitUntil(running, std::atol(argv[2]))) return 0;
    return running() ? 0 : 1;
  }
  if (command == "shown" && argc == 4) {
    const std::string title = argv[2];
    x.WatchRoot();
    const auto shown = [&] {
      for (xcb_window_t window : x.Titled(title)) {
        // Its own map inside the manager's frame tells only the frame: asked
        // for before looking, so a map in between still wakes the wait.
        x.WatchMaps(window);
        if (x.Viewable(window)) {
          std::printf("0x%x\n", window);
          return true;
        }
      }
      return false;
    };
    return x.WaitUntil(shown, std::atol(argv[3])) ? 0 : 1;
  }
  if (command == "close" && argc == 3) {
    const xcb_atom_t protocols = x.Atom("WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = x.Atom("WM_DELETE_WINDOW");
    const std::vector<xcb_window_t> windows = x.Titled(argv[2]);
    for (xcb_window_t window : windows) {
      std::printf("0x%x\n", window);
      xcb_client_message_event_t message{};
      message.response_type = XCB_CLIENT_MESSAGE;
      message.format = 32;
      message.window = window;
      message.type = protocols;
      message.data.data32[0] = deleteWindow;
      message.data.data32[1] = XCB_CURRENT_TIME;
      xcb_send_event(x.Get(), 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    }
    xcb_flush(x.Get());
    return windows.empty() ? 1 : 0;
  }
  return Usage();
}
