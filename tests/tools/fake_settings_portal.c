/* A stand-in for the desktop's settings portal on the session bus: it answers
 * org.freedesktop.appearance color-scheme and announces a change for every number read
 * from standard input (0 no preference, 1 dark, 2 light). Prints "ready" once it owns the
 * portal's name; exits when standard input closes. */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* GDBus checks incoming calls against this description before dispatching them, so on_call sees
   just these three methods with these argument types, and on_get just "version". */
static const char kXml[] =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='ReadAll'><arg type='as' direction='in'/><arg type='a{sa{sv}}' direction='out'/></method>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "<property name='version' type='u' access='read'/>"
    "</interface></node>";

/* The current answer: main sets it from the command line, on_stdin replaces it and on_call reads
   it. The callbacks run on the one main loop, so no lock is needed. */
static guint32 scheme = 0;
static GDBusConnection* bus = NULL;
static GMainLoop* loop = NULL;

static void on_call(GDBusConnection* c, const char* sender, const char* path, const char* iface, const char* method,
                    GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
  (void)c, (void)sender, (void)path, (void)iface, (void)data;
  /* The requested namespace list is not looked at: the reply is always the one namespace with its
     one key. */
  if (strcmp(method, "ReadAll") == 0) {
    GVariantBuilder inner, outer;
    g_variant_builder_init(&inner, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&inner, "{sv}", "color-scheme", g_variant_new_uint32(scheme));
    g_variant_builder_init(&outer, G_VARIANT_TYPE("a{sa{sv}}"));
    /* Adding &inner ends and consumes that builder, and g_variant_new does the same with &outer,
       so neither is cleared here. */
    g_variant_builder_add(&outer, "{sa{sv}}", "org.freedesktop.appearance", &inner);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(a{sa{sv}})", &outer));
    return;
  }
  const char *ns, *key;
  /* The "&s" formats lend pointers into params, so ns and key are not freed. */
  g_variant_get(params, "(&s&s)", &ns, &key);
  if (strcmp(ns, "org.freedesktop.appearance") != 0 || strcmp(key, "color-scheme") != 0) {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
    return;
  }
  GVariant* value = g_variant_new_uint32(scheme);
  /* Read wraps the number twice and ReadOne once: with scheme 1 a client gets <<uint32 1>> from
     Read and <uint32 1> from ReadOne. */
  if (strcmp(method, "Read") == 0) value = g_variant_new_variant(value);
  g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", value));
}

static GVariant* on_get(GDBusConnection* c, const char* sender, const char* path, const char* iface, const char* prop,
                        GError** error, gpointer data) {
  (void)c, (void)sender, (void)path, (void)iface, (void)prop, (void)error, (void)data;
  return g_variant_new_uint32(2);
}

static gboolean on_stdin(GIOChannel* ch, GIOCondition cond, gpointer data) {
  (void)cond, (void)data;
  char* line = NULL;
  /* End of input and a read error both end the loop, and with it the process. */
  if (g_io_channel_read_line(ch, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
  }
  /* Parsing stops at the newline, so "1\n" gives 1; a line with no leading number gives 0. The
     value is stored before the signal goes out, so a client that reads again on the signal gets
     the new one. */
  scheme = (guint32)strtoul(line, NULL, 10);
  g_free(line);
  g_dbus_connection_emit_signal(bus, NULL, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                "SettingChanged",
                                g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                              g_variant_new_uint32(scheme)),
                                NULL);
  /* Emitting only queues the signal; flushing first means "changed" is printed after it has been
     written to the bus. */
  g_dbus_connection_flush_sync(bus, NULL, NULL);
  printf("changed %u\n", scheme);
  fflush(stdout);
  return G_SOURCE_CONTINUE;
}

static void on_name(GDBusConnection* c, const char* name, gpointer data) {
  (void)c, (void)name, (void)data;
  printf("ready\n");
  fflush(stdout);
}

/* Also called when the name is already taken, since main asks not to be queued for it. */
static void on_lost(GDBusConnection* c, const char* name, gpointer data) {
  (void)c, (void)data;
  fprintf(stderr, "could not own %s\n", name);
  exit(1);
}

int main(int argc, char** argv) {
  if (argc > 1) scheme = (guint32)strtoul(argv[1], NULL, 10);
  GError* error = NULL;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (bus == NULL) {
    fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, NULL);
  static const GDBusInterfaceVTable vtable = {on_call, on_get, NULL, {0}};
  /* The object is registered before the name is requested, so a client that reacts to the name
     appearing finds the interface in place. */
  g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable, NULL, NULL,
                                    NULL);
  g_bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_name,
                               on_lost, NULL, NULL);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN | G_IO_HUP, on_stdin, NULL);
  /* The loop must exist before it runs, because on_stdin quits it through the global; no callback
     is dispatched until then. */
  loop = g_main_loop_new(NULL, FALSE);
  g_main_loop_run(loop);
  return 0;
}
