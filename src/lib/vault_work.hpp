#pragma once
// Where unlock and set-up do their Argon2id work: off the event loop, one job at a time in
// the order the commands came, so the window keeps answering and no two derivations race.
//
// A job reads the vault at its own pace while the event loop goes on. `generation` moves
// on whenever the vault is locked or its file is rewritten; a job compares it, under the
// session lock, with the value it saw when its command arrived, and so never reopens a
// vault that was locked meanwhile nor replaces a session with an older reading of the file.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "base/result.hpp"

namespace quobe {

struct VaultWork {
  std::atomic<std::uint64_t> generation{0};

  std::mutex mutex;
  std::deque<std::function<void()>> jobs;
  bool running = false;  // a thread is draining `jobs`
};

// Queues a job. The thread that runs it ends when the queue is empty, so an idle vault
// keeps no thread. An error only when no thread could be started (the job is dropped).
Status post_vault_job(const std::shared_ptr<VaultWork>& work, std::function<void()> job);

}  // namespace quobe
