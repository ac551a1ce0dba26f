#include "lib/vault_work.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

#include "crypto/crypto.hpp"

namespace quobe {
namespace {

// A job's frames held key material (derivations, decryption). A finished thread's stack
// stays mapped (it is kept for the next thread), so what the jobs used is zeroed here,
// from below the drain loop's own frame.
[[gnu::noinline]] void wipe_used_stack() {
  unsigned char area[256 * 1024];
  crypto::wipe(area, sizeof area);
  asm volatile("" : : "r"(area) : "memory");
}

void drain(const std::shared_ptr<VaultWork>& work) {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(work->mutex);
      if (work->jobs.empty()) {
        work->running = false;
        return;
      }
      job = std::move(work->jobs.front());
      work->jobs.pop_front();
    }
    job();
    job = nullptr;
    wipe_used_stack();
  }
}

}  // namespace

Status post_vault_job(const std::shared_ptr<VaultWork>& work, std::function<void()> job) {
  std::lock_guard lock(work->mutex);
  work->jobs.push_back(std::move(job));
  if (work->running) return {};
  try {
    std::thread([work] {
      pthread_setname_np(pthread_self(), "vault");
      drain(work);
      crypto::release_thread_state();
    }).detach();
  } catch (const std::system_error& e) {
    work->jobs.pop_back();
    return make_error(std::string("cannot start the vault worker thread: ") + e.what());
  }
  work->running = true;
  return {};
}

}  // namespace quobe
