// The update checker behind the page's update commands. Network work runs asynchronously
// on the main loop through libsoup; verification and the file replacement run on a worker
// thread, so the window never waits on either. Only https is fetched, redirects included.
#include <libsoup/soup.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "build_config.hpp"
#include "logging/logging.hpp"
#include "shell/shell.hpp"
#include "update/update.hpp"

namespace quobe::shell {
namespace {

constexpr std::string_view kProgressEvent = "update-download-progress";
// Five hops are followed; a sixth redirect answer takes the counter to 6 and ends the fetch.
constexpr int kMaxRedirects = 5;
// Limits how long a single socket operation may stall, not the whole transfer, so a slow download
// that keeps moving is not cut off. It is a guint because it goes through a C variadic call to a
// guint property.
constexpr guint kTimeoutSeconds = 30;

struct Config {
  std::string endpoint = build::kUpdateEndpoint;
  std::string public_key = build::kUpdatePublicKey;
  std::string ca_file;  // empty: the system's trust store
  std::string target;   // empty: the running executable
};

// Tests point the checker at their own server, key and scratch executable. A build without
// automation never reads these; one with it reads them only when the run opted in.
Config config(Shell& shell) {
  Config c;
#ifdef QUOBE_AUTOMATION
  if (shell.automation()) {
    // An unset or empty variable leaves the built-in value in place.
    auto take = [](const char* name, std::string& out) {
      if (const char* v = std::getenv(name); v != nullptr && *v != '\0') out = v;
    };
    take("TOVRIN_QUOBE_UPDATE_ENDPOINT", c.endpoint);
    take("TOVRIN_QUOBE_UPDATE_PUBKEY", c.public_key);
    take("TOVRIN_QUOBE_UPDATE_CA_FILE", c.ca_file);
    take("TOVRIN_QUOBE_UPDATE_TARGET", c.target);
  }
#else
  (void)shell;
#endif
  return c;
}

// The prefix is 8 characters, so asking for more than 8 demands something after it and also keeps
// the comparison inside the view, which need not end in a null. The scheme matches in any letter
// case.
bool is_https(std::string_view url) {
  return url.size() > 8 && g_ascii_strncasecmp(url.data(), "https://", 8) == 0;
}

// One session serves all fetches and is never released. It is configured by the first call that
// succeeds; a different ca_file in a later Config has no effect. A failed call leaves `shared`
// null, so the next one tries again. The pointer has no lock, so call this on the main thread
// only.
Result<SoupSession*> session(const Config& cfg) {
  static SoupSession* shared = nullptr;
  if (shared != nullptr) return shared;
  std::string agent = std::string("tovrin-quobe/") + build::kVersion;
  SoupSession* s = soup_session_new_with_options("timeout", kTimeoutSeconds, "user-agent", agent.c_str(), nullptr);
  if (!cfg.ca_file.empty()) {
    GError* error = nullptr;
    GTlsDatabase* db = g_tls_file_database_new(cfg.ca_file.c_str(), &error);
    if (db == nullptr) {
      std::string message = std::string("Cannot read the certificate authority file: ") + error->message;
      g_clear_error(&error);
      g_object_unref(s);
      return make_error(message);
    }
    soup_session_set_tls_database(s, db);
    // The session holds its own reference to the database.
    g_object_unref(db);
  }
  shared = s;
  return shared;
}

// One GET that collects the body in memory, up to `max` bytes.
class Fetch {
 public:
  using Progress = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;
  using Done = std::function<void(Result<std::string>)>;

  // The object owns itself from here and is deleted in finish, so callers get no handle to it.
  // `done` runs once, and can run before start returns when the address is refused straight away.
  // The session is borrowed and must outlive the fetch.
  static void start(SoupSession* session, std::string url, std::string what, std::size_t max, Progress progress,
                    Done done) {
    auto* f = new Fetch(session, std::move(what), max, std::move(progress), std::move(done));
    f->request(std::move(url));
  }

 private:
  Fetch(SoupSession* session, std::string what, std::size_t max, Progress progress, Done done)
      : session_(session), what_(std::move(what)), max_(max), progress_(std::move(progress)), done_(std::move(done)) {}

  ~Fetch() {
    if (stream_ != nullptr) {
      // Closing asynchronously keeps the main loop from waiting; GIO holds its own reference until
      // the close ends, so ours can go at once.
      g_input_stream_close_async(stream_, G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
      g_object_unref(stream_);
    }
    if (message_ != nullptr) g_object_unref(message_);
  }

  // The single exit of a fetch. `done_` is moved out first because the delete destroys it, and it
  // is called last so that the callback never meets a half-finished fetch. Callers must return
  // right after this, or after fail, without touching a member.
  void finish(Result<std::string> result) {
    Done done = std::move(done_);
    delete this;
    done(std::move(result));
  }

  void fail(const std::string& why) { finish(make_error("Could not download " + what_ + ": " + why)); }

  // Runs once for the first address and again for each redirect hop, so the https test covers them
  // all. The message of the previous hop is dropped here.
  void request(std::string url) {
    if (!is_https(url)) return fail("only https addresses are allowed, not " + url.substr(0, 200));
    if (message_ != nullptr) g_object_unref(message_);
    message_ = soup_message_new("GET", url.c_str());
    if (message_ == nullptr) return fail("invalid address " + url.substr(0, 200));
    // Redirects are followed here, so that each hop is held to https.
    soup_message_add_flags(message_, SOUP_MESSAGE_NO_REDIRECT);
    // The raw `this` stays valid because only finish deletes the object, and it is never reached
    // while a send or read is pending.
    soup_session_send_async(session_, message_, G_PRIORITY_DEFAULT, nullptr, on_sent, this);
  }

  // Called once the response headers are in, with the body still unread. A null stream means the
  // exchange itself failed; an HTTP error status still comes with a stream and is handled further
  // down.
  static void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Fetch*>(data);
    GError* error = nullptr;
    GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
    if (stream == nullptr) {
      std::string why = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      return self->fail(why);
    }
    guint status = soup_message_get_status(self->message_);
    SoupMessageHeaders* headers = soup_message_get_response_headers(self->message_);
    if (SOUP_STATUS_IS_REDIRECTION(status)) {
      g_input_stream_close_async(stream, G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
      g_object_unref(stream);
      const char* location = soup_message_headers_get_one(headers, "Location");
      if (location == nullptr || ++self->redirects_ > kMaxRedirects) return self->fail("too many redirects");
      char* base = g_uri_to_string(soup_message_get_uri(self->message_));
      char* next = g_uri_resolve_relative(base, location, G_URI_FLAGS_NONE, nullptr);
      g_free(base);
      if (next == nullptr) return self->fail("invalid redirect");
      std::string url = next;
      g_free(next);
      return self->request(std::move(url));
    }
    // From here the destructor closes the stream, so the failures below need no cleanup of their
    // own.
    self->stream_ = stream;
    if (status != SOUP_STATUS_OK) {
      const char* reason = soup_message_get_reason_phrase(self->message_);
      return self->fail("the server answered " + std::to_string(status) + " " + (reason != nullptr ? reason : ""));
    }
    // A declared length allows refusal before any of the body is read, and the check comes before
    // the reserve so that the server's number cannot claim more than `max_` bytes of memory.
    // Without one, total_ stays empty and on_read alone enforces the limit.
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
      self->total_ = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
      if (*self->total_ > self->max_) return self->fail("it is larger than allowed");
      self->body_.reserve(static_cast<std::size_t>(*self->total_));
    }
    self->read_more();
  }

  void read_more() { g_input_stream_read_bytes_async(stream_, 64 * 1024, G_PRIORITY_DEFAULT, nullptr, on_read, this); }

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Fetch*>(data);
    GError* error = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    if (bytes == nullptr) {
      std::string why = error != nullptr ? error->message : "read failed";
      g_clear_error(&error);
      return self->fail(why);
    }
    gsize size = 0;
    const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // An empty chunk marks the end of the stream. With a declared length of 1000 and only 400
    // bytes received, this is a failure rather than a short result.
    if (size == 0) {
      g_bytes_unref(bytes);
      if (self->total_ && self->body_.size() != *self->total_) {
        return self->fail("the connection ended after " + std::to_string(self->body_.size()) + " of " +
                          std::to_string(*self->total_) + " bytes");
      }
      return self->finish(std::move(self->body_));
    }
    // Checked before appending, so the body never grows past `max_`; a body of exactly that size
    // is accepted.
    if (self->body_.size() + size > self->max_) {
      g_bytes_unref(bytes);
      return self->fail("it is larger than allowed");
    }
    self->body_.append(chunk, size);
    g_bytes_unref(bytes);
    if (self->progress_) self->progress_(self->body_.size(), self->total_);
    self->read_more();
  }

  SoupSession* session_;
  std::string what_;
  std::size_t max_;
  Progress progress_;
  Done done_;
  SoupMessage* message_ = nullptr;
  GInputStream* stream_ = nullptr;
  int redirects_ = 0;
  std::optional<std::uint64_t> total_;
  std::string body_;
};

// Touched only on the main thread.
class ShellUpdater final : public UpdateService {
 public:
  explicit ShellUpdater(Shell& shell) : shell_(shell) {}
  void check(Done done) override;
  void install(Done done) override;

 private:
  Shell& shell_;
  // install copies this and leaves it set, so a failed install can be tried again without a new
  // check.
  std::optional<update::Manifest> pending_;  // what the last check found
  // Set before the download starts and cleared on the main thread however the install ends.
  bool installing_ = false;
};

void ShellUpdater::check(Done done) {
  // Whatever this check finds replaces what the last one found, a failure included.
  pending_.reset();
  Config cfg = config(shell_);
  Result<SoupSession*> s = session(cfg);
  if (!s) return done(make_error(s.error()));
  Fetch::start(*s, cfg.endpoint, "the update manifest", update::kMaxManifestBytes, nullptr,
               [this, done](Result<std::string> body) {
                 if (!body) return done(make_error(body.error()));
                 auto found = update::check_manifest(*body, build::kVersion, update::platform_key());
                 if (!found) return done(make_error(found.error()));
                 // Stays empty when the manifest offers nothing to install, which the page is told
                 // as a JSON null.
                 pending_ = *found;
                 if (!pending_) return done(Json(nullptr));
                 Json answer = Json::object();
                 answer["version"] = pending_->version;
                 answer["current_version"] = build::kVersion;
                 answer["date"] = pending_->pub_date;
                 answer["body"] = pending_->notes;
                 done(std::move(answer));
               });
}

void ShellUpdater::install(Done done) {
  // Holds `done` by reference, so it may be used only until install returns; the callbacks below
  // capture a copy instead.
  auto refuse = [&done](const std::string& why) { done(make_error(why)); };
  if (installing_) return refuse("An update is already being installed");
  if (!pending_) return refuse("There is no update to install; check for updates first");
  Config cfg = config(shell_);
  Result<update::PublicKey> key = update::parse_public_key_base64(cfg.public_key);
  if (!key) return refuse("The configured update signing key is invalid");
  std::string target = cfg.target;
  if (target.empty()) {
    Result<std::string> exe = update::running_executable();
    if (!exe) return refuse(exe.error());
    target = *exe;
  }
  // Learn about a read-only install before downloading anything.
  if (Status s = update::check_installable(target); !s) return refuse(s.error());
  // A copy, because a check made during the download resets `pending_`.
  update::Manifest manifest = *pending_;
  Result<update::Package> package = update::package_for(manifest, update::platform_key());
  if (!package) return refuse(package.error());
  Result<SoupSession*> soup = session(cfg);
  if (!soup) return refuse(soup.error());

  // Must precede Fetch::start, which can fail at once and call `downloaded`, where the flag is
  // cleared again.
  installing_ = true;
  // One event per percent (or per MiB when the size is unknown) is plenty for a bar.
  auto last = std::make_shared<std::uint64_t>(0);
  auto progress = [this, last](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    // For 50,000,000 bytes the step is 500,000. The first chunk is reported at once because `last`
    // is still 0; if it was 65,536 bytes, the next report waits until at least 565,536. The final
    // chunk is reported whatever its size when the total is known.
    std::uint64_t step = total ? std::max<std::uint64_t>(*total / 100, 1) : 1u << 20;
    bool complete = total && downloaded == *total;
    if (downloaded - *last < step && !complete && *last != 0) return;
    *last = downloaded;
    Json payload = Json::object();
    payload["downloaded"] = downloaded;
    payload["total"] = total ? Json(*total) : Json(nullptr);
    shell_.emit(kProgressEvent, payload.dump());
  };
  // Everything is captured by value, since install has normally returned by the time this runs.
  auto downloaded = [this, done, key = *key, target, manifest,
                     signature = package->signature](Result<std::string> body) {
    if (!body) {
      installing_ = false;
      return done(make_error(body.error()));
    }
    std::thread([this, done, key, target, manifest, signature, data = std::move(*body)] {
      // A view into `data`, which the thread's closure owns until both steps below are done.
      std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
      Status outcome =
          update::verify_release(key, signature, bytes, manifest.version, build::kVersion, update::platform_key());
      // The executable is replaced only after the release has passed verification.
      if (outcome) outcome = update::install_executable(target, bytes);
      if (outcome) logging::get("updater").info("installed version {} at {}", manifest.version, target);
      // `installing_` and `done` belong to the main thread, so the worker hands the outcome back
      // instead of touching them. Success is answered with a JSON null.
      on_main_thread([this, done, outcome] {
        installing_ = false;
        done(outcome ? Result<Json>(Json(nullptr)) : Result<Json>(make_error(outcome.error())));
      });
    }).detach();
  };
  Fetch::start(*soup, package->url, "the update package", update::kMaxPackageBytes, progress, downloaded);
}

}  // namespace

std::unique_ptr<UpdateService> make_updater(Shell& shell) {
  // Only binds the reference, which must outlive the updater; settings and session are not read
  // until a check or install.
  return std::make_unique<ShellUpdater>(shell);
}

}  // namespace quobe::shell
