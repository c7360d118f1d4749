// The end of a run: the clean-up that deletes the run's temporary files
// (and its object files while dtu is on), and the handler of an interrupt.
#pragma once

namespace lx {

// Closes every file, deletes the object files of the project (dtu on),
// tmp1 to tmp7 and the project file. Harmless when run twice.
void exit_cleanup();
// Installs the handler of SIGINT, SIGTERM and SIGHUP: it prints the break
// message, closes every file, deletes the outputs not yet put in place
// (never one the run was to replace), cleans up like exit_cleanup with
// async-signal-safe calls only, and ends with code 255.
void install_on_break();

}  // namespace lx
