// Times whole runs of a command: runs it several times and prints the wall
// time (min, median, max), CPU time and peak memory of its runs.
//
//   lx_bench [-t] [-o FILE] [-r FILE] RUNS DIRECTORY COMMAND [ARGS...]
//
// The command runs in DIRECTORY with its standard output sent to /dev/null,
// or appended to FILE with -o (-o /dev/tty keeps a terminal). -r also
// appends the result line to FILE, for runs whose own output is a terminal.
//
// "peak" is the largest resident size of one process of the run (the
// command or any process it waited for); "tree" is the largest sum, over
// the command and all processes below it, of their proportional set sizes
// (pages shared by several processes counted once in all) and of the
// memory files they hold open, sampled every 10 ms with -t: what a run
// with worker processes holds at once.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

namespace {

// The parent of each process now running.
std::map<long, long> parents() {
  std::map<long, long> result;
  DIR* proc = opendir("/proc");
  if (!proc) return result;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    std::FILE* file = std::fopen(path, "r");
    if (!file) continue;
    char text[512];
    std::size_t got = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[got] = '\0';
    const char* after_name = std::strrchr(text, ')');
    long parent = 0;
    char state = 0;
    if (after_name && std::sscanf(after_name + 1, " %c %ld", &state, &parent) == 2)
      result[pid] = parent;
  }
  closedir(proc);
  return result;
}

long pss_kib(long pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/smaps_rollup", pid);
  std::FILE* file = std::fopen(path, "r");
  if (!file) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, file)) {
    if (std::sscanf(line, "Pss: %ld kB", &kib) == 1) break;
  }
  std::fclose(file);
  return kib;
}

// Adds to `files` the memory files (memfd) that process `pid` holds open,
// each by its device and inode with the memory its pages take.
void memory_files_of(long pid, std::map<std::pair<long, long>, long>& files) {
  char folder[64];
  std::snprintf(folder, sizeof folder, "/proc/%ld/fd", pid);
  DIR* fds = opendir(folder);
  if (!fds) return;
  while (dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    char path[128], target[256];
    std::snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
    ssize_t length = readlink(path, target, sizeof target - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    if (std::strncmp(target, "/memfd:", 7) != 0) continue;
    struct stat info;
    if (stat(path, &info) != 0) continue;
    files[{static_cast<long>(info.st_dev), static_cast<long>(info.st_ino)}] =
        static_cast<long>(info.st_blocks) / 2;  // 512-byte blocks
  }
  closedir(fds);
}

// The sum of the proportional set sizes of `root` and all below it, and
// of the memory files they hold (mapped by none of them, so in no set).
long tree_kib(long root) {
  std::map<long, long> parent_of = parents();
  std::map<std::pair<long, long>, long> files;
  long total = 0;
  for (const auto& [pid, parent] : parent_of) {
    for (long up = pid; up > 1; up = parent_of.count(up) ? parent_of[up] : 0) {
      if (up == root) {
        total += pss_kib(pid);
        memory_files_of(pid, files);
        break;
      }
    }
  }
  for (const auto& [file, kib] : files) total += kib;
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const char* output = "/dev/null";
  const char* result_file = nullptr;
  bool sample_tree = false;
  int first = 1;
  while (first + 1 < argc && argv[first][0] == '-') {
    if (std::strcmp(argv[first], "-t") == 0) {
      sample_tree = true;
      first += 1;
      continue;
    }
    if (std::strcmp(argv[first], "-o") == 0) {
      output = argv[first + 1];
    } else if (std::strcmp(argv[first], "-r") == 0) {
      result_file = argv[first + 1];
    } else {
      break;
    }
    first += 2;
  }
  if (argc - first < 3) {
    std::fprintf(stderr,
                 "usage: lx_bench [-t] [-o FILE] [-r FILE] RUNS DIRECTORY COMMAND [ARGS...]\n");
    return 2;
  }
  int runs = std::atoi(argv[first]);
  const char* directory = argv[first + 1];
  char** command = argv + first + 2;
  std::vector<double> wall, cpu;
  long peak_kib = 0;
  long tree_peak_kib = 0;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(directory) != 0) _exit(127);
      int out = open(output, O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (out < 0) _exit(127);
      dup2(out, 1);
      execvp(command[0], command);
      _exit(127);
    }
    std::atomic<bool> running{sample_tree};
    std::thread sampler([&] {
      while (running) {
        tree_peak_kib = std::max(tree_peak_kib, tree_kib(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    int status = 0;
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    auto end = std::chrono::steady_clock::now();
    running = false;
    sampler.join();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "command failed with status %d\n", status);
      return 1;
    }
    wall.push_back(std::chrono::duration<double>(end - start).count());
    cpu.push_back(usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                  usage.ru_stime.tv_usec / 1e6);
    peak_kib = std::max(peak_kib, usage.ru_maxrss);
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  char line[256];
  int length = std::snprintf(
      line, sizeof line, "wall min %.3f median %.3f max %.3f s  cpu median %.3f s  peak %.1f MiB",
      wall.front(), wall[wall.size() / 2], wall.back(), cpu[cpu.size() / 2], peak_kib / 1024.0);
  if (sample_tree) {
    std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length), "  tree %.1f MiB",
                  tree_peak_kib / 1024.0);
  }
  std::strncat(line, "\n", sizeof line - std::strlen(line) - 1);
  std::fputs(line, stdout);
  if (result_file) {
    if (std::FILE* file = std::fopen(result_file, "a")) {
      std::fputs(line, file);
      std::fclose(file);
    }
  }
  return 0;
}
