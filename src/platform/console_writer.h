// The console writer: standard output written by a thread of its own, so
// that a slow terminal, a pipe or a file costs the run no time while there
// is work to do. The text keeps its order. For the console of the platform
// layer (system_posix.cpp); pause_console_writer and resume_console_writer
// (internal.h) end and start the thread around a fork.
#pragma once

#include <cstddef>

namespace lx {

// Writes all of `text` to standard output at once, in this thread
// (async-signal-safe). Gives up quietly where standard output takes no more.
void write_stdout_fully(const char* text, std::size_t length);

// Starts the thread, once; where none can be started, nothing changes and
// the console goes on writing at once.
void start_console_writer();
// True once the thread was started (also while it is paused).
bool console_writer_started();
// Queues `text` for the thread; waits only while much is queued. Only once
// the writer was started.
void hand_over_to_console_writer(const char* text, std::size_t length);
// Waits until everything handed over was written.
void wait_until_console_written();
// For the break handler: gives the thread a moment to write what it has.
void wait_briefly_until_console_written();

}  // namespace lx
