#include "lib/vault_work.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

namespace quobe {
namespace {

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
    }).detach();
  } catch (const std::system_error& e) {
    work->jobs.pop_back();
    return make_error(std::string("cannot start the vault worker thread: ") + e.what());
  }
  work->running = true;
  return {};
}

}  // namespace quobe
