/* Copies a text the way a password manager does on Wayland: through the compositor's
 * data control, offering UTF-8 text and the password-manager hint ("secret") together.
 * Prints "copied" once the selection is set and serves it until another copy replaces it. */
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <wayland-client.h>

#include "wlr-data-control-unstable-v1-client-protocol.h"

/* Both are filled by global during the first roundtrip in main and stay NULL if the compositor
   does not announce them. */
static struct zwlr_data_control_manager_v1* manager;
static struct wl_seat* seat;
static const char* text;
static int done;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  (void)data;
  (void)version;
  /* Binds version 1 whatever newer version is announced, and keeps the first seat when there are
     several. */
  if (strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
    manager = wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1);
  else if (strcmp(interface, wl_seat_interface.name) == 0 && seat == NULL)
    seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
}
/* Does nothing but has to exist: libwayland aborts on an event whose listener entry is NULL. */
static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}
static const struct wl_registry_listener registry_listener = {global, global_remove};

/* Called for each paste, with a descriptor this function must close. */
static void send(void* data, struct zwlr_data_control_source_v1* source, const char* type, int32_t fd) {
  (void)data;
  (void)source;
  const char* content = strcmp(type, "x-kde-passwordManagerHint") == 0 ? "secret" : text;
  size_t left = strlen(content);
  /* A pipe may take less than was asked, so the rest is sent in further rounds; an error gives up
     on this paste. */
  while (left > 0) {
    ssize_t n = write(fd, content, left);
    if (n <= 0) break;
    content += n;
    left -= (size_t)n;
  }
  /* The reader takes end of file as the end of the text. */
  close(fd);
}
/* Another copy has replaced this one; setting done ends the loop in main. */
static void cancelled(void* data, struct zwlr_data_control_source_v1* source) {
  (void)data;
  zwlr_data_control_source_v1_destroy(source);
  done = 1;
}
static const struct zwlr_data_control_source_v1_listener source_listener = {send, cancelled};

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: wl_copy_hinted TEXT\n");
    return 2;
  }
  text = argv[1];
  struct wl_display* display = wl_display_connect(NULL);
  if (display == NULL) {
    fprintf(stderr, "no Wayland display\n");
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  /* Waits until the announced globals have been delivered. */
  wl_display_roundtrip(display);
  if (manager == NULL || seat == NULL) {
    fprintf(stderr, "no data control\n");
    return 1;
  }
  struct zwlr_data_control_device_v1* device = zwlr_data_control_manager_v1_get_data_device(manager, seat);
  struct zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(manager);
  zwlr_data_control_source_v1_add_listener(source, &source_listener, NULL);
  /* Types must be offered before the source becomes the selection; the protocol forbids adding
     more afterwards. */
  zwlr_data_control_source_v1_offer(source, "text/plain;charset=utf-8");
  zwlr_data_control_source_v1_offer(source, "x-kde-passwordManagerHint");
  zwlr_data_control_device_v1_set_selection(device, source);
  /* Returns once the compositor has processed the requests, so "copied" is not printed early. */
  wl_display_roundtrip(display);
  printf("copied\n");
  fflush(stdout);
  while (!done && wl_display_dispatch(display) >= 0) {
  }
  return 0;
}
