#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LatencyProxy.h"
#include "PointOfSale.h"

// The databases the benchmark runs on. For each case (a scenario at a size)
// a backend generates a source database once; before each repeat it makes
// two fresh copies of it, one for the program and one for the floor, and
// writes the program's Zelqora.ini in the case's folder "program".
namespace bench {

struct Measure {
  double seconds = 0;
  long peakKb = 0;
};

// Runs a program in `folder`, waits, and measures it (wall time, and peak
// resident memory from wait4). Throws when it fails.
Measure runProcess(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                   bool quiet);

class Backend {
 public:
  virtual ~Backend() = default;

  // "sqlite", "firebird", "postgres"
  virtual std::string name() const = 0;
  // One line on where the databases are.
  virtual std::string description() const = 0;
  // Makes the case's source database by running the generator with
  // `generatorArgs` (its path and sample options) and the backend's target.
  virtual void generate(const std::filesystem::path& base,
                        std::vector<std::string> generatorArgs) = 0;
  // Fresh copies of the source for the program and the floor.
  virtual void prepareRepeat(const std::filesystem::path& base) = 0;
  // The floor: the same postings, set-based, in one transaction.
  virtual Measure runFloor(const std::filesystem::path& base) = 0;
  // Rows of `table` in the program's ("program") or the floor's ("floor")
  // copy; `table` may be a derived table ("(SELECT DISTINCT Chave FROM
  // Faturamento) k").
  virtual long long count(const std::filesystem::path& base, const std::string& side,
                          const std::string& table) = 0;
  // Lets go of the case's databases.
  virtual void finishCase(const std::filesystem::path& base) = 0;
  // The proxy that the program and the floor reach the server through, or
  // null when they reach it directly.
  virtual const LatencyProxy* proxy() const { return nullptr; }
  // A point of sale's connection to the program's ("program") or the
  // floor's ("floor") copy, straight to the database, never through the
  // proxy. Throws where the backend has none.
  virtual std::unique_ptr<CouponStore> openCouponStore(const std::filesystem::path& base,
                                                       const std::string& side);
};

std::unique_ptr<Backend> makeSqliteBackend();
// These start a server of their own and stop it when they go; `work` holds
// the alias file (and the ODBC data sources). With a `latency`, the program
// and the floor reach the server through a LatencyProxy adding it to each
// round trip.
std::unique_ptr<Backend> makeFirebirdBackend(const std::filesystem::path& work,
                                             std::optional<std::chrono::milliseconds> latency);
std::unique_ptr<Backend> makePostgresBackend(const std::filesystem::path& work,
                                             std::optional<std::chrono::milliseconds> latency);

}  // namespace bench
