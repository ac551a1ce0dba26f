// app://main/<path> serves the page compiled into the executable, with the content
// security policy sent as a header on every response.
#include <string>

#include "shell/shell.hpp"

namespace quobe::shell {
namespace {

// WebKit calls serve for requests under kScheme once register_app_scheme has attached it to a web
// context. serve maps the request path to a GResource name under /app and answers with the bytes
// and their headers, or with a not-found error. The resources must be registered before the first
// load, which run_shell does ahead of create_main_window.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' blob: data:; font-src 'self' data:; connect-src 'self'";

const char* content_type(const std::string& path) {
  auto ends = [&](const char* ext) {
    std::string e(ext);
    // The size test comes first so that the subtraction cannot wrap: "a.js" (4) against ".html"
    // (5) stops there. The match is case-sensitive.
    return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  // Since nosniff is sent too, a script or style with an unlisted extension would be refused by
  // WebKit; a new asset type needs its own line above.
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path != nullptr && *raw_path != '\0' ? raw_path : "/";
  if (path == "/") path = "/index.html";
  bool own = uri != nullptr && is_app_url(uri) && path.find("..") == std::string::npos;

  GError* error = nullptr;
  GBytes* bytes =
      own ? g_resources_lookup_data(("/app" + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error) : nullptr;
  if (bytes == nullptr) {
    // A refused address leaves error null, which g_clear_error accepts; refusals and failed
    // lookups get the same answer.
    g_clear_error(&error);
    GError* not_found = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, not_found);
    g_error_free(not_found);
    return;
  }
  gsize size = 0;
  g_bytes_get_data(bytes, &size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  // Once headers are set the response's own content type is ignored: it must be a header too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type(path));
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The response takes ownership of headers, so they are not released below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace quobe::shell
