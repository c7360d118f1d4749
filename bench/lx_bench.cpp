// Times whole runs of a command: runs it several times and prints the wall
// time (min, median, max), CPU time and peak memory of its runs.
//
//   lx_bench [-o FILE] [-r FILE] RUNS DIRECTORY COMMAND [ARGS...]
//
// The command runs in DIRECTORY with its standard output sent to /dev/null,
// or appended to FILE with -o (-o /dev/tty keeps a terminal). -r also
// appends the result line to FILE, for runs whose own output is a terminal.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <vector>

int main(int argc, char** argv) {
  const char* output = "/dev/null";
  const char* result_file = nullptr;
  int first = 1;
  while (first + 1 < argc && argv[first][0] == '-') {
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
    std::fprintf(stderr, "usage: lx_bench [-o FILE] [-r FILE] RUNS DIRECTORY COMMAND [ARGS...]\n");
    return 2;
  }
  int runs = std::atoi(argv[first]);
  const char* directory = argv[first + 1];
  char** command = argv + first + 2;
  std::vector<double> wall, cpu;
  long peak_kib = 0;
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
    int status = 0;
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    auto end = std::chrono::steady_clock::now();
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
  std::snprintf(line, sizeof line,
                "wall min %.3f median %.3f max %.3f s  cpu median %.3f s  peak %.1f MiB\n",
                wall.front(), wall[wall.size() / 2], wall.back(), cpu[cpu.size() / 2],
                peak_kib / 1024.0);
  std::fputs(line, stdout);
  if (result_file) {
    if (std::FILE* file = std::fopen(result_file, "a")) {
      std::fputs(line, file);
      std::fclose(file);
    }
  }
  return 0;
}
