/*
 * Splits the names into interleaved shares, asks stat about each, and writes the answer at the
 * name's own index in one shared vector. Shares touch disjoint elements, so no lock is needed. The
 * calling thread works through share 0 and any share whose thread failed to start, then joins the
 * rest before returning.
 */
#include "platform/file_versions.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "platform/system.h"

namespace lx {

namespace {

constexpr std::size_t kNamesPerThread = 4096;
constexpr std::size_t kMostThreads = 4;

std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Every `step`-th name from `first` on.
struct Share {
  const std::vector<std::string_view>* names;
  std::vector<FileVersion>* versions;
  std::size_t first, step;
};

void* ask_share(void* argument) {
  const Share& share = *static_cast<const Share*>(argument);
  for (std::size_t i = share.first; i < share.names->size(); i += share.step) {
    std::string path = native_path((*share.names)[i]);
    struct stat info;
    // A failed stat leaves the element value-initialized, so its index still matches its name.
    if (::stat(path.c_str(), &info) != 0) continue;
    (*share.versions)[i] = {static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim),
                            nanoseconds(info.st_ctim), static_cast<std::int64_t>(info.st_dev),
                            static_cast<std::int64_t>(info.st_ino)};
  }
  return nullptr;
}

}  // namespace

std::vector<FileVersion> file_versions(const std::vector<std::string_view>& names) {
  std::vector<FileVersion> versions(names.size());
  // Up to 4095 names stay on the calling thread; 4096 make 2 shares, and 12288 or more make 4.
  std::size_t wanted = std::min(kMostThreads, names.size() / kNamesPerThread + 1);
  std::vector<Share> shares;
  // Filled before any thread starts, because threads keep pointers into this vector and growth
  // could move its elements.
  for (std::size_t t = 0; t < wanted; ++t) shares.push_back({&names, &versions, t, wanted});
  // The break handler runs in the main thread, between its file operations.
  sigset_t all, saved;
  // New threads inherit the creator's mask, so blocking is needed only while creating them.
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &saved);
  std::vector<pthread_t> threads;
  std::size_t started = 1;  // share 0 is asked here
  for (; started < shares.size(); ++started) {
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, ask_share, &shares[started]) != 0) break;
    threads.push_back(thread);
  }
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  // What no thread took is asked here.
  for (std::size_t s = 0; s < shares.size(); ++s) {
    if (s == 0 || s >= started) (void)ask_share(&shares[s]);
  }
  for (pthread_t thread : threads) ::pthread_join(thread, nullptr);
  return versions;
}

}  // namespace lx
