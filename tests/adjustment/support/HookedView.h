#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "adjustment/AdjustmentRun.h"
#include "adjustment/RunOptions.h"
#include "adjustment/support/RunFixture.h"
#include "engine/Database.h"
#include "tables/DeclaredTables.h"

namespace testsupport {

// A view that lets a test act at a moment of the run: once the progress is
// set up (the reads begin), or once a header's position is shown (its batch
// is written); and that asks the run to stop (`stop`, for
// RunOptions::stopRequested) the first time it shows a wait whose text
// holds `stopOn`, noting when (`asked`).
class HookedView : public RecordingView {
 public:
  void ConfigurarProgresso(std::int32_t count) override {
    RecordingView::ConfigurarProgresso(count);
    if (onConfigure) std::exchange(onConfigure, nullptr)();
  }
  void MostrarRegistroAtual() override {
    RecordingView::MostrarRegistroAtual();
    if (onPosition && PosicaoAtual >= atPosition) std::exchange(onPosition, nullptr)();
  }
  // Called on the run's watching thread while it waits.
  void showWaiting(const std::string& text) override {
    RecordingView::showWaiting(text);
    if (stopOn.empty() || text.find(stopOn) == std::string::npos || stop.load()) return;
    asked = std::chrono::steady_clock::now();
    stop = true;
  }
  std::function<void()> onConfigure, onPosition;
  int atPosition = 0;
  std::string stopOn;
  std::atomic<bool> stop{false};
  std::chrono::steady_clock::time_point asked;
};

// Runs the button once on `database`; returns the message it ends with (its
// error's, or the one it showed) and puts how it went in `summary`.
inline std::string runButton(engine::Database& database, RecordingView& view,
                             const adjustment::RunOptions& options,
                             adjustment::RunSummary& summary) {
  tables::DeclaredTables tables(database);
  adjustment::AdjustmentRun run(database, tables, view, options);
  try {
    run.postUnbilledCoupons();
  } catch (const std::exception& e) {
    summary = run.summary();
    return e.what();
  }
  summary = run.summary();
  return view.message;
}

// The number of each outcome in a run's report.
inline std::map<std::string, int> reportedOutcomes(const std::filesystem::path& report) {
  std::map<std::string, int> counts;
  std::ifstream in(report);
  std::string line;
  std::getline(in, line);  // the header line
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    std::string field;
    for (int i = 0; i < 3; ++i) std::getline(fields, field, ',');
    ++counts[field];
  }
  return counts;
}

}  // namespace testsupport
