// The console writer on POSIX: a thread that writes standard output.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/console_writer.h"
#include "platform/internal.h"

namespace lx {

void write_stdout_fully(const char* text, std::size_t length) {
  while (length > 0) {
    ssize_t written = ::write(STDOUT_FILENO, text, length);
    if (written <= 0) {
      if (written < 0 && errno == EINTR) continue;
      return;
    }
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}


namespace {

// The console writer: a thread that writes the text handed to it, so that
// a slow terminal, a pipe or a file costs the run no time while there is
// work to do. The text keeps its order; a caller waits only when much is queued, and flush_stdout waits
// until all was written. Never destroyed: it may still be waiting when the
// process ends.
class ConsoleWriter {
 public:
  void start() {
    if (running_) return;
    stopping_ = false;
    sigset_t all, saved;
    sigfillset(&all);
    // The thread takes no signal: the break handler runs in the main
    // thread, between its file operations.
    ::pthread_sigmask(SIG_BLOCK, &all, &saved);
    running_ = ::pthread_create(&thread_, nullptr, &ConsoleWriter::run, this) == 0;
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }
  bool running() const { return running_; }

  // Ends the thread after the piece it is writing; what it did not write
  // stays queued for the next start. Until then hand_over only queues.
  void stop() {
    if (!running_) return;
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    ::pthread_join(thread_, nullptr);
    running_ = false;
  }

  void hand_over(const char* text, std::size_t length) {
    std::unique_lock<std::mutex> hold(lock_);
    room_.wait(hold, [&] { return queue_.size() < kMostQueued || !running_; });
    queue_.append(text, length);
    unwritten_ += length;
    hold.unlock();
    wake_.notify_one();
  }

  void wait_until_written() {
    std::unique_lock<std::mutex> hold(lock_);
    room_.wait(hold, [&] { return unwritten_ == 0 || !running_; });
  }

  // For the break handler: gives the thread a moment to write what it has.
  void wait_briefly_until_written() const {
    for (int i = 0; i < 200 && unwritten_ != 0; ++i) {
      struct timespec pause = {0, 1000000};
      ::nanosleep(&pause, nullptr);
    }
  }

 private:
  static constexpr std::size_t kMostQueued = std::size_t{8} << 20;
  static constexpr std::size_t kPiece = std::size_t{1} << 16;

  static void* run(void* self) {
    static_cast<ConsoleWriter*>(self)->loop();
    return nullptr;
  }

  void loop() {
    std::string writing;
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait(hold, [&] { return !queue_.empty() || stopping_; });
        if (stopping_) return;
        writing.swap(queue_);
      }
      room_.notify_all();
      // In pieces, so that a stop waits for one piece at most.
      std::size_t done = 0;
      while (done < writing.size()) {
        std::size_t piece = std::min(kPiece, writing.size() - done);
        write_stdout_fully(writing.data() + done, piece);
        done += piece;
        std::lock_guard<std::mutex> hold(lock_);
        unwritten_ -= piece;
        if (stopping_) {
          queue_.insert(0, writing, done, std::string::npos);
          room_.notify_all();
          return;
        }
      }
      room_.notify_all();
      writing.clear();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;  // text was queued
  std::condition_variable room_;  // text was taken or written
  std::string queue_;
  std::atomic<std::size_t> unwritten_{0};  // queued or being written
  pthread_t thread_{};
  bool running_ = false;
  bool stopping_ = false;
};

ConsoleWriter* writer = nullptr;

}  // namespace

void start_console_writer() {
  if (writer) return;
  auto* started = new ConsoleWriter;
  started->start();
  if (started->running()) writer = started;
}

bool console_writer_started() { return writer != nullptr; }

void hand_over_to_console_writer(const char* text, std::size_t length) {
  writer->hand_over(text, length);
}

void wait_until_console_written() {
  if (writer) writer->wait_until_written();
}

void wait_briefly_until_console_written() {
  if (writer) writer->wait_briefly_until_written();
}

void pause_console_writer() {
  if (writer) writer->stop();
}

void resume_console_writer() {
  if (writer) writer->start();
}

}  // namespace lx
