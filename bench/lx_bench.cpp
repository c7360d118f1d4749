// Times whole lx runs: runs a command several times and prints the wall
// time (min, median, max), CPU time and peak memory of its runs.
//
//   lx_bench RUNS DIRECTORY COMMAND [ARGS...]
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: lx_bench RUNS DIRECTORY COMMAND [ARGS...]\n");
    return 2;
  }
  int runs = std::atoi(argv[1]);
  std::vector<double> wall, cpu;
  long peak_kib = 0;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(argv[2]) != 0) _exit(127);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execvp(argv[3], argv + 3);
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
  std::printf("wall min %.3f median %.3f max %.3f s  cpu median %.3f s  peak %.1f MiB\n", wall.front(),
              wall[wall.size() / 2], wall.back(), cpu[cpu.size() / 2], peak_kib / 1024.0);
  return 0;
}
