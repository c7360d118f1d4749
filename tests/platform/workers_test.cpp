#include "platform/workers.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/system.h"
#include "platform/testing.h"
#include "test_util.h"

namespace lx {
namespace {

using test::read_file;
using test::TempDir;

// Jobs whose console text and bytes tell them apart; the later ones finish
// first.
WorkerJobs numbered_jobs(int count, std::string& delivered) {
  WorkerJobs jobs;
  jobs.count = count;
  jobs.processes = 4;
  jobs.run = [count](int job, File* spool) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * (count - job)));
    write_stdout("job " + std::to_string(job) + "\n");
    if (spool && !write_bytes(spool, "<" + std::to_string(job) + ">")) return false;
    write_stdout_soon(job % 2 ? "odd\n" : "even\n");
    return true;
  };
  jobs.deliver = [&delivered](std::string_view text) {
    delivered += text;
    return true;
  };
  return jobs;
}

std::string texts_of(int from, int to) {
  std::string text;
  for (int job = from; job < to; ++job) {
    text += "job " + std::to_string(job) + "\n" + (job % 2 ? "odd\n" : "even\n");
  }
  return text;
}

std::string bytes_of(int from, int to) {
  std::string bytes;
  for (int job = from; job < to; ++job) bytes += "<" + std::to_string(job) + ">";
  return bytes;
}

class WorkersTest : public ::testing::Test {
 protected:
  void SetUp() override { close_all_files(); }
  void TearDown() override { close_all_files(); }

  // The output of all `jobs` between "head:" and ":tail", their bytes
  // placed side by side until `refused` appends were (refuse_mapped_appends_after).
  std::string output_of(WorkerJobs& jobs, std::size_t refused) {
    refuse_mapped_appends_after(refused);
    ScopedFile output(dir.file("out"), "w+b");
    EXPECT_TRUE(write_bytes(output.get(), "head:"));
    jobs.output = output.get();
    EXPECT_EQ(run_jobs(jobs), jobs.count);
    EXPECT_TRUE(write_bytes(output.get(), ":tail"));
    EXPECT_TRUE(output.close());
    refuse_mapped_appends_after(SIZE_MAX);
    return read_file(dir.file("out"));
  }

  TempDir dir;
};

// The console text, and the bytes appended to the output after what it
// held, come in the order of the jobs.
TEST_F(WorkersTest, TextAndBytesComeInTheOrderOfTheJobs) {
  std::string delivered;
  WorkerJobs jobs = numbered_jobs(12, delivered);
  ScopedFile output(dir.file("out"), "w+b");
  ASSERT_TRUE(write_bytes(output.get(), "head:"));
  jobs.output = output.get();
  EXPECT_EQ(run_jobs(jobs), 12);
  EXPECT_EQ(delivered, texts_of(0, 12));
  ASSERT_TRUE(write_bytes(output.get(), ":tail"));
  ASSERT_TRUE(output.close());
  EXPECT_EQ(read_file(dir.file("out")), "head:" + bytes_of(0, 12) + ":tail");
}

// A failed job, and a copy that ends without answering (a crash), stop the
// delivery before them; the jobs after them may have run but are not
// delivered.
TEST_F(WorkersTest, TheFirstFailureEndsTheDelivery) {
  for (bool crash : {false, true}) {
    std::string delivered;
    WorkerJobs jobs = numbered_jobs(12, delivered);
    ScopedFile output(dir.file("out"), "w+b");
    jobs.output = output.get();
    auto run = jobs.run;
    jobs.run = [run, crash](int job, File* spool) {
      if (job == 7 && crash) ::_exit(3);
      return run(job, spool) && job != 7;
    };
    EXPECT_EQ(run_jobs(jobs), 7) << (crash ? "crash" : "failure");
    EXPECT_EQ(delivered, texts_of(0, 7));
    ASSERT_TRUE(output.close());
    EXPECT_EQ(read_file(dir.file("out")), bytes_of(0, 7));
  }
}

// Each copy starts once with its own number; one copy runs every job in
// order; without an output there is no spool.
TEST_F(WorkersTest, CopiesStartWithTheirNumbers) {
  std::string delivered;
  WorkerJobs jobs;
  jobs.count = 5;
  jobs.processes = 1;
  int started = -1;
  jobs.start = [&started](int copy) {
    started = copy;
    return true;
  };
  jobs.run = [&started](int job, File* spool) {
    write_stdout(std::to_string(started) + ":" + std::to_string(job) + (spool ? "!" : " "));
    return true;
  };
  jobs.deliver = [&delivered](std::string_view text) {
    delivered += text;
    return true;
  };
  EXPECT_EQ(run_jobs(jobs), 5);
  EXPECT_EQ(delivered, "0:0 0:1 0:2 0:3 0:4 ");
  EXPECT_EQ(started, -1);  // it ran in the copies only
  EXPECT_GE(processor_count(), 1);
}

bool break_signals_held() {
  sigset_t now;
  sigprocmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, SIGINT) == 1 && sigismember(&now, SIGTERM) == 1;
}

// Only the outermost of nested guards holds the break signals back and lets
// them go; a copy made inside guards starts with them let go, and its own
// guards hold them back again.
TEST_F(WorkersTest, BreakGuardsNestAndACopyGuardsAgain) {
  ASSERT_FALSE(break_signals_held());
  {
    BreakGuard outer;
    {
      BreakGuard inner;
      EXPECT_TRUE(break_signals_held());
    }
    EXPECT_TRUE(break_signals_held()) << "the inner guard let them go";
    WorkerJobs jobs;
    jobs.count = 4;
    jobs.processes = 2;
    jobs.run = [](int, File*) {
      if (break_signals_held()) return false;
      bool held = false;
      {
        BreakGuard guard;
        held = break_signals_held();
      }
      return held && !break_signals_held();
    };
    EXPECT_EQ(run_jobs(jobs), 4);
    EXPECT_TRUE(break_signals_held());
  }
  EXPECT_FALSE(break_signals_held());
}

// Large answers of copies that ran ahead wait until this process took the
// ones before; a delivery that fails stops there.
TEST_F(WorkersTest, LargeAnswersAndAFailedDelivery) {
  WorkerJobs jobs;
  jobs.count = 40;
  jobs.processes = 4;
  jobs.run = [](int job, File* spool) {
    if (job == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return write_bytes(spool, std::string(std::size_t{1} << 20, static_cast<char>('a' + job % 26)));
  };
  int calls = 0;
  jobs.deliver = [&calls](std::string_view) { return ++calls < 31; };
  ScopedFile output(dir.file("big"), "w+b");
  jobs.output = output.get();
  EXPECT_EQ(run_jobs(jobs), 30);
  ASSERT_TRUE(output.close());
  std::string bytes = read_file(dir.file("big"));
  ASSERT_EQ(bytes.size(), std::size_t{31} << 20);  // the 31st job's bytes came before its text
  for (int job = 0; job < 31; ++job) {
    EXPECT_EQ(bytes[static_cast<std::size_t>(job) << 20], static_cast<char>('a' + job % 26));
  }
}

// The bytes of the jobs are placed in the output side by side where the
// system allows, and one after another once it refuses (from the first job,
// after a few, never): the output the same each time.
TEST_F(WorkersTest, BytesPlacedSideBySideOrOneAfterAnother) {
  WorkerJobs jobs;
  jobs.count = 40;
  jobs.processes = 4;
  auto bytes_of_job = [](int job) {
    return std::string((std::size_t{1} << 20) + static_cast<std::size_t>(job) * 4099,
                       static_cast<char>('a' + job % 26));
  };
  jobs.run = [&](int job, File* spool) { return write_bytes(spool, bytes_of_job(job)); };
  std::string expected = "head:";
  for (int job = 0; job < jobs.count; ++job) expected += bytes_of_job(job);
  for (std::size_t refused : {std::size_t{0}, std::size_t{7}, SIZE_MAX}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(output_of(jobs, refused) == expected + ":tail", true);
  }
}

// A copy fills its two spools in turns, each again from its start once its
// bytes are in the output, a large job's spool made short again: with turns
// of a few jobs, the output is whole and in order, placed side by side or
// one after another, and a slow job holds the copies up.
TEST_F(WorkersTest, SpoolsServeInTurns) {
  constexpr std::int64_t kTurn = 64 << 10;
  const std::int64_t turn = set_spool_turn(kTurn);
  WorkerJobs jobs;
  jobs.count = 300;
  jobs.processes = 4;
  auto bytes_of_job = [](int job) {
    // Sizes that fall across the turns; a few jobs of many turns.
    std::size_t size = job % 50 == 7 ? std::size_t{5} * kTurn + 13
                                     : 9000 + static_cast<std::size_t>(job * 7919 % 30011);
    std::string bytes(size, static_cast<char>('a' + job % 26));
    bytes.replace(0, std::min(size, std::size_t{6}), std::to_string(100000 + job).substr(0, 6));
    return bytes;
  };
  std::string expected = "head:";
  for (int job = 0; job < jobs.count; ++job) expected += bytes_of_job(job);
  jobs.run = [&](int job, File* spool) {
    if (job == 40) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return write_bytes(spool, bytes_of_job(job));
  };
  for (std::size_t refused : {std::size_t{0}, SIZE_MAX}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(output_of(jobs, refused) == expected + ":tail", true);
  }
  set_spool_turn(turn);
}

// Copies that run ahead of a slow job stop taking jobs once their spools
// hold a few jobs' bytes that are not yet in the output, instead of holding
// the rest of the output in memory; the output comes whole and in order.
TEST_F(WorkersTest, CopiesAheadOfTheDeliveryWait) {
  constexpr std::size_t kBytes = std::size_t{4} << 20;
  WorkerJobs jobs;
  jobs.count = 60;
  jobs.processes = 3;
  jobs.run = [this](int job, File* spool) {
    if (job == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      auto started = std::distance(std::filesystem::directory_iterator(dir.path() / "started"),
                                   std::filesystem::directory_iterator());
      if (started > 16) return false;  // unbounded, all 59 others would be done
    } else {
      test::write_file(dir.path() / "started" / std::to_string(job), "");
    }
    return write_bytes(spool, std::string(kBytes, static_cast<char>('a' + job % 26)));
  };
  std::filesystem::create_directory(dir.path() / "started");
  ScopedFile output(dir.file("big"), "w+b");
  jobs.output = output.get();
  EXPECT_EQ(run_jobs(jobs), 60);
  ASSERT_TRUE(output.close());
  std::string bytes = read_file(dir.file("big"));
  ASSERT_EQ(bytes.size(), 60 * kBytes);
  for (int job = 0; job < 60; ++job) {
    EXPECT_EQ(bytes[static_cast<std::size_t>(job) * kBytes], static_cast<char>('a' + job % 26));
  }
}

// LX_JOBS, when it is a plain number, rules; else the size of the work.
TEST_F(WorkersTest, HowManyCopies) {
  ::unsetenv("LX_JOBS");
  EXPECT_EQ(worker_processes(false, 100), 1);
  int processors = processor_count();
  EXPECT_EQ(worker_processes(true, 100),
            std::min(processors > 2 ? processors - 1 : processors, 32));
  EXPECT_EQ(worker_processes(true, 1), 1);
  ::setenv("LX_JOBS", "3", 1);
  EXPECT_EQ(worker_processes(false, 100), 3);
  EXPECT_EQ(worker_processes(false, 2), 2);
  ::setenv("LX_JOBS", "x", 1);
  EXPECT_EQ(worker_processes(false, 100), 1);
  ::unsetenv("LX_JOBS");
}

}  // namespace
}  // namespace lx
