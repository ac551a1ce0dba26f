// The page's entry point on arbitrary input: a run of calls, one per line, against the real
// dispatcher with a recording application handle and a private data directory that is
// laid out afresh for every input (notes, a stale draft, a vault with one secret).
//
// A line starting with 'A' + i (up to 'Z') or '0' + i - 26 calls the table's command i with
// the rest of the line as its arguments; any other line is "<name> <arguments>". The harness plays
// the page's part of the bridge key: a plain text given for a sealed argument is sealed with
// it, anything else (a forged {"sealed": ...} among it) reaches the dispatcher as it is. Every answer must be a JSON
// result or an error text, a name outside the table must be refused as unknown, and the
// files around the data directory (one reached by links from the notes) stay as they were.
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "crypto/crypto.hpp"
#include "fake_app.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace quobe;
namespace fs = std::filesystem;

constexpr std::string_view kPassword = "correct horse battery";
constexpr std::size_t kMaxCalls = 24;

struct Fixture {
  std::string vault_config;
  std::string vault_file;
};
Fixture g_fixture;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void put(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void lay_out_data_dir() {
  const fs::path dir = fuzz::data_dir();
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir / "notes");
  put(dir / "notes" / "vault_Plan.md", "# Plan\n");
  put(dir / "notes" / "temp_old.md", "<!-- ephemeral -->\nold draft\n");
  const struct timespec old[2] = {{1000, 0}, {1000, 0}};
  ::utimensat(AT_FDCWD, (dir / "notes" / "temp_old.md").c_str(), old, 0);
  fs::create_symlink("../../../outside.md", dir / "notes" / "vault_out.md");
  fs::create_symlink("../../../outside.md", dir / "notes" / "temp_out.md");
  if (!g_fixture.vault_config.empty()) {
    put(dir / "vault_config.json", g_fixture.vault_config);
    put(dir / "vault.enc", g_fixture.vault_file);
  }
}

// What lies outside the data directory: the names beside it and the linked file's state.
std::string outside_state() {
  std::string state;
  for (const fs::path& dir : {fuzz::private_home(), fuzz::private_home() / "data", fuzz::private_home() / "home"}) {
    for (const auto& entry : fs::directory_iterator(dir)) state += entry.path().string() + "\n";
  }
  const fs::path outside = fuzz::private_home() / "outside.md";
  struct stat st {};
  ::stat(outside.c_str(), &st);
  state += std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec) + " " + slurp(outside);
  return state;
}
std::string g_outside;

bool costly(std::string_view name) {
  return name == "initialize_vault" || name == "unlock_vault";
}

// Argon2id runs at its real cost (tens of milliseconds): only one input in eight, picked
// by its bytes so a rerun behaves the same, may pay for it, and only once.
bool may_pay_for_argon2(std::string_view input) {
  std::uint32_t h = 2166136261u;
  for (char c : input) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h >> 29 == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  put(fuzz::private_home() / "outside.md", "outside");
  // The page's settings live beside the data directory; their folder is there from the start.
  fs::create_directories(fuzz::private_home() / "data" / "com.tovrinstudio.tovrin-quobe");
  const struct timespec old[2] = {{1000, 0}, {1000, 0}};  // old enough to pass for a stale draft
  ::utimensat(AT_FDCWD, (fuzz::private_home() / "outside.md").c_str(), old, 0);
  lay_out_data_dir();
  // One real vault, made once: every input starts with it locked on disk.
  test::Harness h;
  const std::string password_args = nlohmann::json{{"password", kPassword}}.dump();
  auto init = h.call("initialize_vault", password_args);
  FUZZ_CHECK(init && init->ok);
  auto add = h.call("add_secret", R"({"name":"db","path":"work/","value":"s3cr3t-value"})");
  FUZZ_CHECK(add && add->ok);
  g_fixture = {slurp(fuzz::data_dir() / "vault_config.json"), slurp(fuzz::data_dir() / "vault.enc")};
  g_outside = outside_state();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& table = command_table();
  std::string_view input = fuzz::text_of(data, size);
  lay_out_data_dir();
  QUIT_IN_PROGRESS = false;
  test::Harness h;
  int costly_calls = may_pay_for_argon2(input) ? 0 : 1;

  for (std::size_t n = 0; n < kMaxCalls && !input.empty(); ++n) {
    const std::size_t eol = input.find('\n');
    std::string_view line = input.substr(0, eol);
    input = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);

    std::string_view name, args;
    std::size_t index = table.size();
    if (!line.empty() && line[0] >= 'A' && line[0] <= 'Z') index = static_cast<std::size_t>(line[0] - 'A');
    if (!line.empty() && line[0] >= '0' && line[0] <= '9') index = 26 + static_cast<std::size_t>(line[0] - '0');
    if (index < table.size()) {
      name = table[index]->name;
      args = line.substr(1);
    } else {
      const std::size_t space = line.find(' ');
      name = line.substr(0, space);
      args = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    }
    if (costly(name) && ++costly_calls > 1) continue;

    bool known = false;
    for (const Command* c : table) known = known || c->name == name;
    const std::optional<Reply> reply = h.call(name, args);
    FUZZ_CHECK(reply.has_value() == known);
    if (!reply) continue;
    if (reply->ok) {
      FUZZ_CHECK(nlohmann::json::accept(reply->body));
    } else {
      FUZZ_CHECK(!reply->body.empty() && base::is_valid_utf8(reply->body));
      // Only the fake handle's end of the process may surface as an internal error.
      FUZZ_CHECK(!reply->body.starts_with("Internal error") || name == "confirm_quit");
    }
  }
  FUZZ_CHECK(outside_state() == g_outside);
  return 0;
}
