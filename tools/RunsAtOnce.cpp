/*
 * Forks one child per run and holds them all at a shared pipe until the parent closes its write
 * end, then reaps them in whatever order they end, taking wall and processor time from each. Only
 * when all have ended does it check their statuses and parse their logs, so a failed run leaves no
 * other still going. The parser needs nothing but the text, so it also serves output obtained
 * elsewhere.
 */
#include "RunsAtOnce.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace bench {

namespace fs = std::filesystem;

namespace {

double seconds(const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; }

fs::path logOf(const fs::path& folder, int run) {
  return folder / ("run-" + std::to_string(run + 1) + ".log");
}

// The child's side: output to its log, English, and exec once the parent
// closes the starting pipe (its read end then sees the end of the pipe).
[[noreturn]] void startChild(const std::vector<std::string>& argv, const fs::path& folder,
                             const fs::path& log, int startPipe) {
  // _exit skips the stdio flush, so text the parent had buffered before the fork is not written
  // twice; 127 reaches the parent as a failed run.
  if (chdir(folder.c_str()) != 0) _exit(127);
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) _exit(127);
  dup2(out, 1);
  dup2(out, 2);
  setenv("LC_ALL", "C", 1);
  char byte;
  // A negative result, as from an interrupting signal, repeats the read; the end of the pipe
  // returns 0 and ends the loop.
  while (read(startPipe, &byte, 1) < 0) {
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

}  // namespace

RunsAtOnce runAtOnce(const std::vector<std::string>& argv, const fs::path& folder, int count) {
  int startPipe[2];
  if (pipe(startPipe) != 0) throw std::runtime_error("pipe failed");
  std::vector<pid_t> pids;
  for (int run = 0; run < count; ++run) {
    const pid_t pid = fork();
    if (pid == 0) {
      // While a child held its own copy of the write end, its read would never see the end of the
      // pipe.
      close(startPipe[1]);
      startChild(argv, folder, logOf(folder, run), startPipe[0]);
    }
    // Closing the write end lets the children already forked go; they run to their end and are
    // reaped before the throw.
    if (pid < 0) {
      close(startPipe[0]);
      close(startPipe[1]);
      for (pid_t started : pids) waitpid(started, nullptr, 0);
      throw std::runtime_error("fork failed");
    }
    pids.push_back(pid);
  }
  close(startPipe[0]);
  // Read before the release, so that no run can begin ahead of the clock.
  const auto start = std::chrono::steady_clock::now();
  close(startPipe[1]);  // they go

  RunsAtOnce result;
  result.runs.resize(count);
  std::vector<int> statuses(count, 0);
  for (int left = count; left > 0; --left) {
    int status = 0;
    rusage usage{};
    const pid_t pid = wait4(-1, &status, 0, &usage);
    if (pid < 0) throw std::runtime_error("wait4 failed");
    const auto run = std::find(pids.begin(), pids.end(), pid) - pids.begin();
    // An unknown pid gives pids.end(), hence the index count; ++left then cancels the loop's
    // decrement.
    if (run == count) {
      ++left;  // not one of ours
      continue;
    }
    statuses[run] = status;
    result.runs[run].seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.runs[run].cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  for (int run = 0; run < count; ++run) {
    const fs::path log = logOf(folder, run);
    if (!WIFEXITED(statuses[run]) || WEXITSTATUS(statuses[run]) != 0)
      throw std::runtime_error(argv[0] + std::string(" failed: see ") + log.string());
    std::ostringstream output;
    output << std::ifstream(log).rdbuf();
    // The parsed result replaces the whole entry with its times at 0, so they are kept here and
    // put back.
    const RunAtOnce times = result.runs[run];
    try {
      result.runs[run] = readRunOutput(output.str());
    } catch (const std::exception& e) {
      throw std::runtime_error(e.what() + std::string(": see ") + log.string());
    }
    result.runs[run].seconds = times.seconds;
    result.runs[run].cpuSeconds = times.cpuSeconds;
  }
  return result;
}

RunAtOnce readRunOutput(const std::string& output) {
  static const std::regex summary(R"(^posted ([0-9,]+), already billed)");
  static const std::regex waiting(R"(^waiting for .*: ([0-9]+) s$)");
  RunAtOnce run;
  bool postedSeen = false;
  int last = 0;  // seconds of the wait being printed; 0 between waits
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, waiting)) {
      const int seconds = std::stoi(match[1]);
      // A wait's lines count up; a count that starts again is another wait.
      if (seconds <= last) last = 0;
      if (last == 0) ++run.waits;
      // Only the increase is added: 5, 10, 3 gives 5 + 5 + 3 = 13 seconds in 2 waits.
      run.waitedSeconds += seconds - last;
      last = seconds;
      continue;
    }
    // Any other line ends the wait, so a higher count after it is still a new one.
    last = 0;
    if (std::regex_search(line, match, summary)) {
      std::string digits = match[1];
      // stoi would stop at the first comma and read "1,234" as 1.
      digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
      run.posted = std::stoi(digits);
      postedSeen = true;
    }
  }
  if (!postedSeen) throw std::runtime_error("a run printed no summary line");
  return run;
}

}  // namespace bench
