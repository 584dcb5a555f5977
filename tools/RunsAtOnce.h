#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Several runs of the program at once on one database, as several shops'
// back offices posting into one head office's database would: each a
// process of its own, all let go at the same moment.
namespace bench {

// What one of the runs did, read from its output.
struct RunAtOnce {
  double seconds = 0;     // from the common start until it ended
  double cpuSeconds = 0;  // processor time, user and system (wait4)
  int posted = 0;      // its summary line's "posted N"
  // Its waits for a lock another program held, as it printed them: the
  // program shows a wait from its first second on, so shorter ones are not
  // there, and a log gets a line about every 5 s, so each wait counts as
  // the last second printed for it.
  int waits = 0;
  int waitedSeconds = 0;
};

struct RunsAtOnce {
  double seconds = 0;  // from the common start until the last run ended
  std::vector<RunAtOnce> runs;
};

// Starts `count` processes of `argv` in `folder`, lets them go at the same
// moment and waits for all of them. Each writes its output to
// run-<k>.log in `folder`, in English (LC_ALL=C), so that its summary can be
// read. Throws when one fails, naming its log.
RunsAtOnce runAtOnce(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                     int count);

// The figures of one run's output (the times are left 0).
RunAtOnce readRunOutput(const std::string& output);

}  // namespace bench
