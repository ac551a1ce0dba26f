// Proves that secret material is wiped before its memory goes back to the heap. This file
// replaces the global operator new/delete of the test binary with plain malloc/free; while
// a scan is active, every block handed back is searched for marker texts. A secret left in
// a freed buffer anywhere in C++ code, ours or a library's, shows up as a hit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>

#include "clipboard/clipboard.hpp"
#include "crypto/crypto.hpp"
#include "fake_app.hpp"
#include "log_capture.hpp"
#include "vault_session/vault_session.hpp"
#include "vault_test_support.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

std::atomic<bool> g_scanning{false};
std::atomic<int> g_hits{0};
std::atomic<std::size_t> g_blocks{0};
// Set before a scan starts; only read by the hooks.
const std::string_view* g_markers = nullptr;
std::size_t g_marker_count = 0;

void inspect(void* p, std::size_t n) {
  if (p == nullptr || !g_scanning.load(std::memory_order_relaxed)) return;
  g_blocks.fetch_add(1, std::memory_order_relaxed);
  for (std::size_t i = 0; i < g_marker_count; ++i) {
    if (::memmem(p, n, g_markers[i].data(), g_markers[i].size()) != nullptr) g_hits.fetch_add(1);
  }
}

void* allocate(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void release(void* p) noexcept {
  if (p != nullptr) inspect(p, malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
  return allocate(n);
}
void* operator new[](std::size_t n) {
  return allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return std::malloc(n == 0 ? 1 : n);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  release(p);
}

namespace quobe {
namespace {

using crypto::as_bytes;

constexpr std::string_view kPassword = "master-password-marker-QX81";
constexpr std::string_view kName = "name-marker-long-enough-for-the-heap-7Kd";
constexpr std::string_view kShortName = "nm-Zq4";  // fits in a short-string buffer
constexpr std::string_view kPath = "path/marker/long-enough-for-the-heap/P3v";
constexpr std::string_view kValue = "value-marker-sk_live_long-enough-for-the-heap-W9x";
constexpr std::string_view kShortValue = "v-Jq7!";

struct Scan {
  explicit Scan(const std::string_view* markers, std::size_t count) {
    g_markers = markers;
    g_marker_count = count;
    g_hits = 0;
    g_blocks = 0;
    g_scanning = true;
  }
  ~Scan() { g_scanning = false; }
};

TEST(SecretWipe, TheDetectorSeesAPlainStringLeftBehind) {
  const std::string_view markers[] = {kValue};
  Scan scan(markers, 1);
  { std::string leaked(kValue); }
  EXPECT_EQ(g_hits.load(), 1);
}

TEST(SecretWipe, NoSecretSurvivesInFreedMemoryThroughASessionsLife) {
  std::vector<std::uint8_t> packet;
  const std::string_view texts[] = {kPassword, kName, kShortName, kPath, kValue, kShortValue};
  {
    Scan scan(texts, std::size(texts));
    {
      auto slot = std::make_shared<VaultSlot>();
      ASSERT_TRUE(open_session_with_json(*slot, kPassword, {}));
      ASSERT_TRUE(with_session_mut(*slot, [](VaultSession& s) {
        for (int i = 0; i < 20; ++i) {  // enough to make the list grow and move its items
          if (Status r = s.add_secret(i % 2 ? kName : kShortName, kPath, i % 2 ? kValue : kShortValue); !r) return r;
        }
        return s.delete_secret(3);
      }));
      auto encrypted = with_session(*slot, [](const VaultSession& s) { return s.encrypt_secrets(); });
      ASSERT_TRUE(encrypted);
      packet = std::move(*encrypted);
      {
        auto value = with_session(*slot, [](const VaultSession& s) { return s.secret_value(1); });
        ASSERT_TRUE(value);
      }
      close_session(*slot);

      // Unlock again from the packet, as the unlock command does: one derivation, the key kept.
      std::optional<crypto::VaultKey> key;
      crypto::DecryptOptions options;
      options.v2_key_out = &key;
      auto plain = crypto::decrypt_vault(packet, kPassword, options);
      ASSERT_TRUE(plain) << plain.error();
      ASSERT_TRUE(key);
      ASSERT_TRUE(open_session(*slot, VaultSession::from_key_and_json(std::move(*key), *plain)));
      EXPECT_TRUE(with_session(*slot, [](const VaultSession& s) -> Status {
        return s.secrets.size() == 19 ? Status{} : make_error("wrong count");
      }));
      // Replacing the open session ends the old one.
      ASSERT_TRUE(open_session(*slot, VaultSession::from_key_and_json(crypto::VaultKey{}, *plain)));
    }
    EXPECT_GT(g_blocks.load(), 20u) << "the scan saw the buffers being released";
    EXPECT_EQ(g_hits.load(), 0) << "a freed block still held a secret";
  }
}

TEST(SecretWipe, SessionKeyIsWipedWithTheSlot) {
  std::array<std::uint8_t, 32> key_bytes{};
  std::string_view key_marker;
  auto slot = std::make_shared<VaultSlot>();
  {
    auto key = crypto::derive_vault_key(kPassword);
    ASSERT_TRUE(key);
    std::copy(key->bytes().begin(), key->bytes().end(), key_bytes.begin());
    ASSERT_TRUE(open_session(*slot, VaultSession::from_key_and_json(std::move(*key), as_bytes("[]"))));
  }
  key_marker = std::string_view(reinterpret_cast<const char*>(key_bytes.data()), key_bytes.size());
  Scan scan(&key_marker, 1);
  slot.reset();  // the slot lives on the heap, as in AppState
  EXPECT_GE(g_blocks.load(), 1u);
  EXPECT_EQ(g_hits.load(), 0);
}

TEST(SecretWipe, SecureTypesWipeInlineBuffersAndMovedFromObjects) {
  alignas(crypto::SecureString) unsigned char storage[sizeof(crypto::SecureString)];
  auto* s = new (storage) crypto::SecureString(kShortValue);
  crypto::SecureString moved(std::move(*s));
  s->~SecureString();
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(storage), sizeof storage).find(kShortValue.substr(0, 4)),
            std::string_view::npos);
  EXPECT_EQ(moved.view(), kShortValue);

  crypto::VaultKey a;
  a.bytes()[0] = 7;
  crypto::VaultKey b(std::move(a));
  EXPECT_EQ(a.bytes()[0], 0);
  EXPECT_EQ(b.bytes()[0], 7);
}

// The desktop's clipboard for the monitor: its texts sit in wiping memory, so a plain copy
// in a freed block was made by the monitor.
class SecretClipboard final : public ClipboardReader {
 public:
  crypto::SecureString text;
  bool hint = false;
  Result<std::string> read_text() override { return std::string(text.view()); }
  bool offers_password_hint() override { return hint; }
};

TEST(SecretWipe, TheClipboardMonitorKeepsNoCopyOfATextItSkips) {
  constexpr std::string_view kHinted = "hinted-password-marker-long-enough-for-the-heap-Zx3";
  constexpr std::string_view kToken = "pTyGJMuHbEL31IeL2HPcHyGcFRl1SPnXNYvMIHa/";  // the filter rejects it
  const std::string_view markers[] = {kHinted, kToken};
  AppState state = make_app_state();
  SecretClipboard clipboard;
  {
    Scan scan(markers, std::size(markers));
    {
      ClipboardMonitor monitor(state.clipboard_history, state.clipboard_filter_enabled);
      store_filter_flag(*state.clipboard_filter_enabled, false);
      clipboard.text = crypto::SecureString(kHinted);
      clipboard.hint = true;  // a password manager's copy: kept out, the switch is off
      monitor.poll(clipboard);
      store_filter_flag(*state.clipboard_filter_enabled, true);
      clipboard.text = crypto::SecureString(kToken);
      clipboard.hint = false;
      monitor.poll(clipboard);
      monitor.poll(clipboard);  // unchanged: compared, not stored again
      clipboard.text = crypto::SecureString("a plain note that is recorded");
      monitor.poll(clipboard);
    }
    EXPECT_GE(g_blocks.load(), 3u) << "the scan saw the reads being released";
    EXPECT_EQ(g_hits.load(), 0) << "a skipped text was left in freed memory";
  }
  auto history = history_snapshot(*state.clipboard_history);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].text, "a plain note that is recorded");
}

// ---- a whole vault session as the page drives it

// The session's secrets exist in the binary and in the scanners only XOR-masked: their
// plain form is built at run time in memory that wipes itself, so every plain copy a scan
// finds was made by the code under test.
constexpr std::uint8_t kMask = 0xA5;

template <std::size_t N>
struct Masked {
  std::array<std::uint8_t, N - 1> bytes{};
};

template <std::size_t N>
consteval Masked<N> mask(const char (&text)[N]) {
  Masked<N> m;
  for (std::size_t i = 0; i + 1 < N; ++i) m.bytes[i] = static_cast<std::uint8_t>(text[i] ^ static_cast<char>(kMask));
  return m;
}

template <std::size_t N>
crypto::SecureString unmask(const Masked<N>& m) {
  crypto::SecureString s;
  s.reserve(m.bytes.size());
  for (std::uint8_t b : m.bytes) s.push_back(static_cast<char>(b ^ kMask));
  return s;
}

constexpr auto kSessionPassword = mask("hygiene master password 5Wd8");
constexpr auto kLongSecret = mask("sk_live_hygiene_value_long_enough_for_the_heap_4Tq9");
constexpr auto kShortSecret = mask("q7#Vb!x2Lm");  // fits in a short-string buffer
constexpr auto kUnicodeSecret = mask(
    "p\xc3\xa4sswort-\xc3\xbcn\xc3\xaf"
    "c\xc3\xb8"
    "de-9Jh");

// A byte string to look for, held masked; the plain form is never assembled.
class Needle {
 public:
  Needle(std::string label, std::span<const std::uint8_t> plain) : label_(std::move(label)), masked_(plain.size()) {
    for (std::size_t i = 0; i < plain.size(); ++i) {
      masked_[i] = plain[i] ^ kMask;
      if (anchor_ == 0 && plain[i] != 0 && plain[i] != 0xFF) anchor_ = i;
    }
  }
  const std::string& label() const { return label_; }
  std::size_t size() const { return masked_.size(); }

  // Calls found(offset) for each occurrence in data[0, n) that starts before `starts`.
  template <class F>
  void find(const std::uint8_t* data, std::size_t n, std::size_t starts, F&& found) const {
    const std::size_t len = masked_.size();
    if (len == 0 || n < len) return;
    starts = std::min(starts, n - len + 1);
    const int anchor = masked_[anchor_] ^ kMask;
    for (std::size_t at = 0; at < starts;) {
      const void* hit = std::memchr(data + at + anchor_, anchor, starts - at);
      if (hit == nullptr) return;
      const std::size_t start = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data) - anchor_;
      if (matches(data + start)) found(start);
      at = start + 1;
    }
  }
  std::size_t count_in(std::string_view text) const {
    std::size_t hits = 0;
    find(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), text.size(), [&](std::size_t) { ++hits; });
    return hits;
  }

 private:
  bool matches(const std::uint8_t* at) const {
    for (std::size_t j = 0; j < masked_.size(); ++j) {
      if ((at[j] ^ kMask) != masked_[j]) return false;
    }
    return true;
  }

  std::string label_;
  std::vector<std::uint8_t> masked_;
  std::size_t anchor_ = 0;
};

struct Found {
  std::string needle;
  std::uintptr_t address;
  std::string region;
};

// Reads every readable mapping of this process through /proc/self/mem. Windows without a
// page in memory or in swap (per /proc/self/pagemap) hold nothing and are skipped, and so
// is the address sanitizer's shadow, which is metadata.
std::vector<Found> scan_process_memory(const std::vector<Needle>& needles) {
  constexpr std::size_t kWindow = std::size_t{1} << 20;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::size_t longest = 1;
  for (const auto& n : needles) longest = std::max(longest, n.size());
  const std::size_t buf_len = kWindow + longest;
  void* mapped = ::mmap(nullptr, buf_len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return {{"(scanner)", 0, "mmap failed"}};
  auto* buf = static_cast<std::uint8_t*>(mapped);
  const auto own = reinterpret_cast<std::uintptr_t>(buf);

  std::uintptr_t shadow_lo = 0, shadow_hi = 0;
#if defined(__SANITIZE_ADDRESS__)
  std::size_t scale = 0, offset = 0;
  __asan_get_shadow_mapping(&scale, &offset);
  shadow_lo = offset;
  shadow_hi = offset + (std::uintptr_t{0x7fffffffffff} >> scale) + 1;
#endif

  std::vector<std::string> lines;
  {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) lines.push_back(line);
  }
  std::vector<Found> found;
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  std::vector<std::uint64_t> entries(kWindow / page);
  for (const std::string& line : lines) {
    unsigned long lo = 0, hi = 0;
    char perms[8] = {};
    int name_at = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx %7s %*s %*s %*s %n", &lo, &hi, perms, &name_at) < 3) continue;
    const std::string name = line.substr(static_cast<std::size_t>(name_at));
    if (perms[0] != 'r' || name.starts_with("[vvar") || name.starts_with("[vsyscall")) continue;
    if (lo >= shadow_lo && hi <= shadow_hi) continue;
    for (std::uintptr_t w = lo; w < hi; w += kWindow) {
      const std::size_t len = std::min<std::size_t>(kWindow, hi - w);
      const ssize_t got = ::pread(pagemap, entries.data(), len / page * 8, static_cast<off_t>(w / page * 8));
      if (got > 0 &&
          std::none_of(entries.begin(), entries.begin() + got / 8, [](std::uint64_t e) { return (e >> 62) != 0; })) {
        continue;
      }
      const std::size_t want = std::min<std::size_t>(len + longest - 1, hi - w);
      const ssize_t n = ::pread(mem, buf, want, static_cast<off_t>(w));
      if (n <= 0) continue;
      for (const auto& needle : needles) {
        needle.find(buf, static_cast<std::size_t>(n), len, [&](std::size_t at) {
          const std::uintptr_t address = w + at;
          if (address >= own && address < own + buf_len) return;
          found.push_back({needle.label(), address, name});
        });
      }
    }
  }
  ::close(mem);
  ::close(pagemap);
  crypto::wipe(buf, buf_len);
  ::munmap(mapped, buf_len);
  return found;
}

// Sends this process's standard output and error to a file while it lives.
class OutputCapture {
 public:
  explicit OutputCapture(const std::filesystem::path& file) : file_(file) {
    std::fflush(nullptr);
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    ::dup2(fd_, 1);
    ::dup2(fd_, 2);
  }
  ~OutputCapture() { finish(); }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Restores the streams and returns what was written; it is echoed, so nothing is lost.
  std::string finish() {
    if (fd_ < 0) return text_;
    std::fflush(nullptr);
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    for (int fd : {fd_, saved_out_, saved_err_}) ::close(fd);
    fd_ = -1;
    std::ifstream in(file_, std::ios::binary);
    text_.assign(std::istreambuf_iterator<char>(in), {});
    std::fwrite(text_.data(), 1, text_.size(), stdout);
    return text_;
  }

 private:
  std::filesystem::path file_;
  int fd_ = -1, saved_out_ = -1, saved_err_ = -1;
  std::string text_;
};

// {"k":"v",...} in memory that wipes itself; the texts need no escaping.
crypto::SecureString args_of(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  crypto::SecureString out;
  out.reserve(256);
  out.push_back('{');
  for (const auto& [k, v] : members) {
    if (out.size() > 1) out.push_back(',');
    out.append("\"");
    out.append(k);
    out.append("\":\"");
    out.append(v);
    out.append("\"");
  }
  out.push_back('}');
  return out;
}

void wipe_reply(std::optional<Reply>& r) {
  if (r) crypto::wipe(r->body.data(), r->body.capacity());
}

// Set up, add, list, reveal, copy, lock, unlock, lock: the page's whole vault session.
void run_vault_session(test::Harness& h, const crypto::SecureString& password,
                       std::span<const crypto::SecureString> values, const std::vector<Needle>& needles) {
  h.app.clipboard_writes.reserve(8);  // no reallocation leaves a copy behind in the fake
  const crypto::SecureString password_args = args_of({{"password", password.view()}});
  auto ok = [](const std::optional<Reply>& r) { return r && r->ok; };

  ASSERT_TRUE(ok(h.call("initialize_vault", password_args.view())));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string name = "hygiene secret " + std::to_string(i);
    ASSERT_TRUE(
        ok(h.call("add_secret", args_of({{"name", name}, {"path", "hygiene/"}, {"value", values[i].view()}}).view())));
  }
  auto listed = h.call("list_secret_metadata");
  ASSERT_TRUE(ok(listed));
  for (const auto& n : needles) EXPECT_EQ(n.count_in(listed->body), 0u) << n.label() << " in the metadata";

  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string index = R"({"index":)" + std::to_string(i) + "}";
    auto revealed = h.call("reveal_secret_value", index);
    ASSERT_TRUE(ok(revealed));
    const std::string_view body = revealed->body;
    EXPECT_TRUE(body.size() == values[i].size() + 2 && body.substr(1, values[i].size()) == values[i].view());
    wipe_reply(revealed);

    ASSERT_TRUE(ok(h.call("copy_secret_to_clipboard", index)));
    ASSERT_EQ(h.app.clipboard_writes.size(), 1u);
    EXPECT_TRUE(h.app.clipboard_writes.back() == values[i].view() && h.app.last_write_secret);
    // The clipboard's own timer clears it in the app; here the fake forgets it.
    crypto::wipe(h.app.clipboard_writes.back().data(), h.app.clipboard_writes.back().capacity());
    h.app.clipboard_writes.clear();
  }
  ASSERT_TRUE(ok(h.call("lock_vault")));
  ASSERT_TRUE(ok(h.call("unlock_vault", password_args.view())));
  EXPECT_TRUE(ok(h.call("list_secret_metadata")));
  ASSERT_TRUE(ok(h.call("lock_vault")));
  EXPECT_EQ(h.call("is_vault_unlocked")->body, "false");
}

TEST(SecretHygiene, AVaultSessionLeavesNoSecretInOutputLogsFilesOrMemory) {
  test::TempDataHome home;
  test::TempDir scratch;
  test::Harness h;
  std::vector<Needle> needles;
  std::string printed;
  std::vector<std::string> logged;
  {
    const crypto::SecureString password = unmask(kSessionPassword);
    const crypto::SecureString values[] = {unmask(kLongSecret), unmask(kShortSecret), unmask(kUnicodeSecret)};
    crypto::SecureBytes key;
    {
      auto derived = crypto::derive_vault_key(password.view());
      ASSERT_TRUE(derived);
      key.assign(derived->bytes().begin(), derived->bytes().end());
    }
    needles.emplace_back("the master password", password.bytes());
    needles.emplace_back("the long secret", values[0].bytes());
    needles.emplace_back("the short secret", values[1].bytes());
    needles.emplace_back("the non-ASCII secret", values[2].bytes());
    needles.emplace_back("the session key", key);

    const std::string_view markers[] = {password.view(),
                                        values[0].view(),
                                        values[1].view(),
                                        values[2].view(),
                                        {reinterpret_cast<const char*>(key.data()), key.size()}};
    {
      OutputCapture output(scratch.path / "output.txt");
      const auto level = spdlog::get_level();
      spdlog::set_level(spdlog::level::debug);
      {
        test::LogCapture logs({"app", "dispatcher", "vault", "filesystem", "clipboard", "settings_store"});
        Scan scan(markers, std::size(markers));
        run_vault_session(h, password, values, needles);
        logged = logs.lines();
      }
      spdlog::set_level(level);
      printed = output.finish();
    }
    EXPECT_EQ(g_hits.load(), 0) << "a buffer released during the session still held a secret";

    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& l) {
      return l == "info vault: vault initialized";
    })) << "the log capture saw the session";
    for (const auto& n : needles) {
      EXPECT_EQ(n.count_in(printed), 0u) << n.label() << " on standard output or error";
      for (const auto& line : logged) EXPECT_EQ(n.count_in(line), 0u) << n.label() << " logged";
    }

    // The vault and its configuration, the settings, the notes: nothing holds a plain secret.
    EXPECT_GT(std::filesystem::file_size(home.data_dir() / "vault.enc"), 0u);
    for (const auto& e : std::filesystem::recursive_directory_iterator(home.home.path)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), {}};
      for (const auto& n : needles) EXPECT_EQ(n.count_in(bytes), 0u) << n.label() << " in " << e.path();
    }

    // The scanner finds the copies this test still holds.
    const auto live = scan_process_memory(needles);
    for (const auto& n : needles) {
      EXPECT_TRUE(std::any_of(live.begin(), live.end(), [&](const Found& f) { return f.needle == n.label(); }))
          << "the memory scan misses " << n.label();
    }
  }

  // Locked, and the test's own copies wiped: no other copy may remain anywhere.
  for (const Found& f : scan_process_memory(needles)) {
    ADD_FAILURE() << f.needle << " found at 0x" << std::hex << f.address << " in "
                  << (f.region.empty() ? "anonymous memory" : f.region);
  }
}

}  // namespace
}  // namespace quobe
