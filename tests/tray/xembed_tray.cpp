// A minimal XEmbed system tray (freedesktop System Tray protocol) for tests:
// owns _NET_SYSTEM_TRAY_S<n>, announces itself, and docks each icon that
// asks into a GtkSocket in a 48x48 window at the screen's top-left corner.
// Reports on stdout: "manager", "docked", "undocked".
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <cstdio>

namespace {

// Takes the tray selection for the default screen, then turns each dock request that arrives as a
// client message into a socket holding the icon's window. main shows its window first, because
// that window's X id is both the selection owner and the address that icons send requests to. It
// then claims the selection, installs on_event and announces itself, in that order. box and
// opcode_atom are set before the filter is added, so on_event and dock can rely on them.
constexpr long kRequestDock = 0;
GtkWidget* box = nullptr;
Atom opcode_atom = None;

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void dock(Window plug) {
  GtkWidget* socket = gtk_socket_new();
  gtk_box_pack_start(GTK_BOX(box), socket, TRUE, TRUE, 0);
  gtk_widget_show(socket);
  g_signal_connect(socket, "plug-added", G_CALLBACK(+[](GtkSocket*, gpointer) { say("docked"); }),
                   nullptr);
  g_signal_connect(socket, "plug-removed", G_CALLBACK(+[](GtkSocket*, gpointer) -> gboolean {
                     say("undocked");
                     return FALSE;  // let the socket go
                   }),
                   nullptr);
  // A socket must already be inside a toplevel window before it can take an id, so packing comes
  // first.
  gtk_socket_add_id(GTK_SOCKET(socket), plug);
}

GdkFilterReturn on_event(GdkXEvent* xevent, GdkEvent*, gpointer) {
  auto* ev = static_cast<XEvent*>(xevent);
  // For this message l[1] holds the opcode and l[2] the window to dock. Other opcodes go on to
  // GDK.
  if (ev->type == ClientMessage && ev->xclient.message_type == opcode_atom &&
      ev->xclient.data.l[1] == kRequestDock) {
    dock(static_cast<Window>(ev->xclient.data.l[2]));
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 48, 48);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_size_request(box, 48, 48);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(window);

  GdkWindow* gdk_window = gtk_widget_get_window(window);
  Display* dpy = GDK_WINDOW_XDISPLAY(gdk_window);
  Window manager = GDK_WINDOW_XID(gdk_window);
  int screen = DefaultScreen(dpy);
  char selection_name[32];
  std::snprintf(selection_name, sizeof selection_name, "_NET_SYSTEM_TRAY_S%d", screen);
  Atom selection = XInternAtom(dpy, selection_name, False);
  opcode_atom = XInternAtom(dpy, "_NET_SYSTEM_TRAY_OPCODE", False);

  Time now = gdk_x11_get_server_time(gdk_window);
  XSetSelectionOwner(dpy, selection, manager, now);
  // XSetSelectionOwner returns no usable result, so the owner is read back to learn whether the
  // claim held.
  if (XGetSelectionOwner(dpy, selection) != manager) {
    say("not-manager");
    return 1;
  }
  gdk_window_add_filter(gdk_window, on_event, nullptr);

  XClientMessageEvent announce = {};
  announce.type = ClientMessage;
  announce.window = RootWindow(dpy, screen);
  announce.message_type = XInternAtom(dpy, "MANAGER", False);
  announce.format = 32;
  announce.data.l[0] = static_cast<long>(now);
  announce.data.l[1] = static_cast<long>(selection);
  announce.data.l[2] = static_cast<long>(manager);
  // Clients waiting for a tray listen on the root window with StructureNotifyMask, so the
  // announcement goes there.
  XSendEvent(dpy, RootWindow(dpy, screen), False, StructureNotifyMask,
             reinterpret_cast<XEvent*>(&announce));
  XFlush(dpy);
  say("manager");

  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  return 0;
}
