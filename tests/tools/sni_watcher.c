/* A stand-in for the desktop's status area on the session bus: owns
 * org.kde.StatusNotifierWatcher, accepts item registrations, and for each item prints one
 * JSON line with its properties and its menu (read through com.canonical.dbusmenu).
 * Reads commands on stdin: "click <label>" sends the menu's "clicked" event for the item
 * with that label, the way a tray host does when the user chooses it.
 * Prints "ready" once it owns the name. */
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

/* GDBus dispatches only what is described here, which is why on_method can read one string
   argument without checking the method first. */
static const char* kIntrospection =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

static GDBusConnection* bus;
/* The item registered last; a new registration replaces the previous one. menu_path is filled by
   describe_item, so click depends on a description having succeeded before it. */
static char* item_service;
static char* item_path;
static char* menu_path;

/* Returns a new string that the caller frees, never NULL: a missing key and a value of another
   type both give "". */
static char* prop_string(GVariant* props, const char* key) {
  GVariant* v = g_variant_lookup_value(props, key, NULL);
  char* out = NULL;
  /* Both types are accepted because "Menu" is an object path while names and labels are plain
     strings; g_variant_get_string works on either. */
  if (v && (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))) {
    /* The text belongs to v, so it is copied before v is released. */
    out = g_strdup(g_variant_get_string(v, NULL));
  }
  if (v) g_variant_unref(v);
  return out ? out : g_strdup("");
}

static void json_string(GString* out, const char* s) {
  g_string_append_c(out, '"');
  for (; *s; ++s) {
    if (*s == '"' || *s == '\\') g_string_append_c(out, '\\');
    /* Without the cast, bytes of 0x80 and above would be negative where char is signed and would
       count as control characters, breaking UTF-8 text. */
    if ((unsigned char)*s < 0x20) {
      g_string_append_printf(out, "\\u%04x", *s);
    } else {
      g_string_append_c(out, *s);
    }
  }
  g_string_append_c(out, '"');
}

/* Prints the item's properties and its top-level menu entries. */
static void describe_item(void) {
  GError* error = NULL;
  GVariant* all = g_dbus_connection_call_sync(bus, item_service, item_path, "org.freedesktop.DBus.Properties", "GetAll",
                                              g_variant_new("(s)", "org.kde.StatusNotifierItem"), G_VARIANT_TYPE("(a{sv})"),
                                              G_DBUS_CALL_FLAGS_NONE, 5000, NULL, &error);
  /* On failure one error line is printed and menu_path keeps its earlier value. */
  if (!all) {
    printf("{\"error\": \"GetAll: %s\"}\n", error->message);
    fflush(stdout);
    g_clear_error(&error);
    return;
  }
  GVariant* props = g_variant_get_child_value(all, 0);
  GString* out = g_string_new("{");
  const char* keys[] = {"Id", "Title", "Status", "IconName", "IconThemePath", "Category"};
  /* Each pair ends with a comma, which is right even for the last one because "menu" always
     follows. A property the item lacks appears as "". */
  for (size_t i = 0; i < G_N_ELEMENTS(keys); ++i) {
    char* v = prop_string(props, keys[i]);
    json_string(out, keys[i]);
    g_string_append_c(out, ':');
    json_string(out, v);
    g_string_append_c(out, ',');
    g_free(v);
  }
  /* Remembered beyond this call: click sends its requests to the same path. */
  g_free(menu_path);
  menu_path = prop_string(props, "Menu");
  g_variant_unref(props);
  g_variant_unref(all);

  g_string_append(out, "\"menu\":[");
  /* Asks for the tree below id 0, the root, with depth -1 for no limit and an empty name list for
     all properties. */
  GVariant* layout =
      g_dbus_connection_call_sync(bus, item_service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(NULL, 0)), NULL,
                                  G_DBUS_CALL_FLAGS_NONE, 5000, NULL, &error);
  if (layout) {
    /* The layout is the second member of the reply, after the revision number. A node is (id,
       properties, children), hence child 2 for the entries below the root. */
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      /* Each child comes boxed in a variant and has to be unwrapped before its id and properties
         can be read. Every getter here returns a new reference, which is released at the end of
         the round. */
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      GVariant* child_props = NULL;
      g_variant_get_child(child, 0, "i", &id);
      child_props = g_variant_get_child_value(child, 1);
      char* label = prop_string(child_props, "label");
      char* type = prop_string(child_props, "type");
      /* The comma goes before each entry except the first, so an empty menu gives [] and two
         entries give [{...},{...}]. */
      g_string_append_printf(out, "%s{\"id\":%d,\"label\":", i ? "," : "", id);
      json_string(out, label);
      g_string_append(out, ",\"type\":");
      json_string(out, type);
      g_string_append_c(out, '}');
      g_free(label);
      g_free(type);
      g_variant_unref(child_props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
  } else {
    /* A menu that cannot be read is not reported: the line still comes out, with "menu":[]. */
    g_clear_error(&error);
  }
  g_string_append(out, "]}");
  printf("%s\n", out->str);
  fflush(stdout);
  g_string_free(out, TRUE);
}

/* Finds the menu entry with this label and sends it the event a host sends on a click. */
static void click(const char* label) {
  GError* error = NULL;
  /* Fetched anew for each click, so the id belongs to the menu as it is now and not as it was last
     described. */
  GVariant* layout =
      g_dbus_connection_call_sync(bus, item_service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(NULL, 0)), NULL,
                                  G_DBUS_CALL_FLAGS_NONE, 5000, NULL, &error);
  if (!layout) {
    printf("{\"error\": \"GetLayout: %s\"}\n", error->message);
    fflush(stdout);
    g_clear_error(&error);
    return;
  }
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  /* -1 means not found. The loop condition tests it, so the search ends at the first match, after
     that round's references are released; of two entries with the same label the first is clicked. */
  gint32 found = -1;
  for (gsize i = 0; i < g_variant_n_children(children) && found < 0; ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    GVariant* child_props = g_variant_get_child_value(child, 1);
    char* l = prop_string(child_props, "label");
    /* The whole label must match, byte for byte, including any mnemonic underscore. */
    if (strcmp(l, label) == 0) found = id;
    g_free(l);
    g_variant_unref(child_props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  if (found < 0) {
    printf("{\"error\": \"no menu entry labelled %s\"}\n", label);
  } else {
    /* The arguments are the entry's id, the event name, a data value of 0 and a timestamp, for
       which the cast keeps the low 32 bits of the clock. The call waits up to five seconds for the
       item's reply, so "clicked" is printed only after the item has answered. */
    GVariant* r = g_dbus_connection_call_sync(
        bus, item_service, menu_path, "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", found, "clicked", g_variant_new_int32(0), (guint32)g_get_monotonic_time()), NULL,
        G_DBUS_CALL_FLAGS_NONE, 5000, NULL, &error);
    if (r) {
      g_variant_unref(r);
      printf("{\"clicked\": %d}\n", found);
    } else {
      printf("{\"error\": \"Event: %s\"}\n", error->message);
      g_clear_error(&error);
    }
  }
  fflush(stdout);
}

/* Handles one line per call. When input and hang-up are signalled together the line is read first,
   so commands sent just before the pipe closed still run; end of input then stops the loop. */
static gboolean on_stdin(GIOChannel* channel, GIOCondition cond, gpointer loop) {
  char* line = NULL;
  if ((cond & G_IO_IN) && g_io_channel_read_line(channel, &line, NULL, NULL, NULL) == G_IO_STATUS_NORMAL) {
    /* Removes the newline and any trailing spaces, so "describe\n" compares equal below. "click "
       without a label shrinks to "click" and matches neither command. */
    g_strchomp(line);
    if (g_str_has_prefix(line, "click ")) {
      /* Skips the six characters of "click ", so "click Show window" looks for "Show window". */
      click(line + 6);
    } else if (strcmp(line, "describe") == 0) {
      describe_item();
    }
    g_free(line);
    return G_SOURCE_CONTINUE;
  }
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

static void on_method(GDBusConnection* c, const char* sender, const char* path, const char* iface, const char* method,
                      GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
  (void)c, (void)path, (void)iface, (void)data;
  const char* arg = NULL;
  g_variant_get(params, "(&s)", &arg);
  if (strcmp(method, "RegisterStatusNotifierItem") == 0) {
    g_free(item_service);
    g_free(item_path);
    /* An item may register by path or by bus name. With "/Tray" from :1.42 the service is :1.42
       and the path /Tray; with "org.example.Item" that name is the service and the path is the
       default one. */
    item_service = g_strdup(arg[0] == '/' ? sender : arg);
    item_path = g_strdup(arg[0] == '/' ? arg : "/StatusNotifierItem");
    /* Answered before describe_item calls back into the item: an item blocked on this reply could
       not serve those calls, and they would run into their timeout. */
    g_dbus_method_invocation_return_value(inv, NULL);
    char* full = g_strconcat(item_service, item_path, NULL);
    g_dbus_connection_emit_signal(bus, NULL, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", full), NULL);
    g_free(full);
    describe_item();
  } else {
    g_dbus_method_invocation_return_value(inv, NULL);
  }
}

static GVariant* on_property(GDBusConnection* c, const char* sender, const char* path, const char* iface,
                             const char* name, GError** error, gpointer data) {
  (void)c, (void)sender, (void)path, (void)iface, (void)error, (void)data;
  /* Tells items that something is there to display them; no RegisterStatusNotifierHost call is
     needed for it. */
  if (strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  /* Holds at most one entry, written as service and path joined, for example ":1.42/Tray", the
     same form as in the registration signal. */
  if (item_service) {
    char* full = g_strconcat(item_service, item_path, NULL);
    const char* items[] = {full, NULL};
    GVariant* v = g_variant_new_strv(items, 1);
    /* The variant has its own copy of the text, so the joined string can go. */
    g_free(full);
    return v;
  }
  return g_variant_new_strv(NULL, 0);
}

static void on_name(GDBusConnection* c, const char* name, gpointer data) {
  (void)c, (void)name, (void)data;
  printf("ready\n");
  fflush(stdout);
}

/* Also runs when another process already holds the name, not just when it is taken away later. */
static void on_name_lost(GDBusConnection* c, const char* name, gpointer loop) {
  (void)c;
  fprintf(stderr, "could not own %s\n", name);
  g_main_loop_quit(loop);
}

int main(void) {
  GError* error = NULL;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (!bus) {
    fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  /* Created before the name is requested because on_name_lost and on_stdin receive it as their
     data. */
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, NULL);
  static const GDBusInterfaceVTable vtable = {on_method, on_property, NULL, {0}};
  /* Registered ahead of the name, so an item that registers as soon as the name appears finds the
     object. */
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, NULL, NULL, NULL);
  g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_name, on_name_lost,
                               loop, NULL);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, on_stdin, loop);
  g_main_loop_run(loop);
  return 0;
}
