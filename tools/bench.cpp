// Benchmark of the adjustment run against a set-based floor.
//
// For each scenario and size it generates a database, makes two copies of
// it, and alternately
//   - runs `ajustecupons --run` on one copy as a whole process (wall time and
//     peak resident memory from wait4), and
//   - posts the same rows on the other copy with a few INSERT ... SELECT
//     statements in one transaction (the floor: what the database itself
//     needs to write these rows),
// then prints the medians and their ratio. Both sides start from the same
// data and must end with the same number of rows, which is checked.
//
// Backends: the local tables (sqlite); a Firebird server (firebird); and
// PostgreSQL through ODBC (postgres). The servers are the benchmark's own,
// started on the loopback address in temporary folders and stopped at the
// end; each floor is written in its database's own SQL.
//
// Scenarios: S1 nothing billed; S2 all billed but the last 1,000; S3 as S2
// without the index on Faturamento(Pedido, SerialECF); POS as S1 while a
// point of sale stores a coupon every 10 ms in the program's database (no
// floor: what counts there is how long the till waits).
//
// With --latency, the program and the floor reach the server through a
// proxy of the benchmark's own that adds that much to each round trip and
// counts them.
//
// With --runs, the program is run that many times at once on the same copy,
// as shops whose back offices post into one head office's database: they all
// take their keys from the one numbering row.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "BenchBackends.h"
#include "RunsAtOnce.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  std::vector<int> sizes{10000, 100000};
  std::vector<std::string> scenarios;  // by backend when not given
  std::vector<int> runs;               // runs at once; empty: the program beside the floor
  int repeats = 3;
  std::string backend = "sqlite";
  std::optional<std::chrono::milliseconds> latency;
  std::string program;
  std::string against;  // another program timed beside it, or ""
  std::string generator;
  fs::path work = fs::temp_directory_path() / "ajustecupons-bench";
};

[[noreturn]] void usage(int status) {
  std::cout <<
      "usage: ajustecupons-bench [--backend sqlite|firebird|postgres]\n"
      "                          [--sizes 10000,100000] [--scenarios S1,S2,S3,POS]\n"
      "                          [--repeats 3] [--latency MS] [--program PATH]\n"
      "                          [--against PATH] [--generator PATH] [--work FOLDER]\n"
      "                          [--runs 1,2]\n"
      "Times `ajustecupons --run` beside a set-based floor on the same data and\n"
      "prints medians, their ratio and the program's peak memory.\n"
      "  --backend    sqlite: the local tables (scenarios S1,S2,S3 by default);\n"
      "               firebird: a Firebird server of its own on 127.0.0.1;\n"
      "               postgres: a PostgreSQL server of its own on 127.0.0.1,\n"
      "               reached through ODBC (scenarios S1,S2 by default). The\n"
      "               servers need root and their Debian packages.\n"
      "  --sizes      coupons of each case; S2 and S3 at most 999999\n"
      "  --scenarios  POS (sqlite, postgres): a point of sale stores a coupon\n"
      "               every 10 ms during the run; prints its longest wait.\n"
      "  --latency    firebird, postgres: the program and the floor reach the\n"
      "               server through a proxy adding MS to each round trip (0\n"
      "               adds nothing); prints round trips per coupon posted.\n"
      "  --against    another build of ajustecupons, timed in the same repeats\n"
      "               (each program, then the floor, on fresh copies): one line\n"
      "               each, to compare two builds side by side.\n"
      "  --runs       for each count given, that many runs of the program started\n"
      "               at once on the same copy (S1, S2, S3): prints the time\n"
      "               until the last one ended, what each posted and how long\n"
      "               each waited for a lock as it printed it.\n";
  std::exit(status);
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto comma = text.find(',', start);
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

fs::path beside(const std::string& relative) {
  return fs::canonical("/proc/self/exe").parent_path() / relative;
}

std::unique_ptr<bench::Backend> makeBackend(const Options& o) {
  if (o.backend == "sqlite" && o.latency) {
    std::cerr << "ajustecupons-bench: --latency needs a server (firebird or postgres)\n";
    usage(2);
  }
  if (o.backend == "sqlite") return bench::makeSqliteBackend();
  if (o.backend == "firebird") return bench::makeFirebirdBackend(o.work, o.latency);
  if (o.backend == "postgres") return bench::makePostgresBackend(o.work, o.latency);
  std::cerr << "ajustecupons-bench: unknown backend '" << o.backend << "'\n";
  usage(2);
}

// Round trips through the proxy while `measure` runs, counted once every
// connection it opened has closed; 0 without a proxy.
template <typename Measure>
long long roundTripsOf(const bench::LatencyProxy* proxy, Measure&& measure) {
  const long long before = proxy ? proxy->roundTrips() : 0;
  measure();
  if (!proxy) return 0;
  if (!proxy->waitUntilIdle())
    std::fprintf(stderr, "ajustecupons-bench: a connection stayed open; its count may be short\n");
  return proxy->roundTrips() - before;
}

std::vector<std::string> generatorArgs(const Options& o, const std::string& scenario, int size) {
  std::vector<std::string> gen{o.generator, "--coupons", std::to_string(size), "--seed", "7"};
  if (scenario == "S2" || scenario == "S3") {
    gen.push_back("--billed");
    gen.push_back(std::to_string(std::max(0, size - 1000)));
  }
  if (scenario == "S3") gen.push_back("--no-billing-index");
  return gen;
}

// The program and the floor, alternately, on fresh copies; one line of
// medians. With --against, the other program too, in the same repeats (each
// program then the floor, on fresh copies), so both are measured side by
// side under the same load: one line each.
void timeCase(bench::Backend& backend, const Options& o, const std::string& scenario, int size,
              const fs::path& base) {
  const bench::LatencyProxy* proxy = backend.proxy();
  struct Timings {
    explicit Timings(std::string path) : program(std::move(path)) {}
    std::string program;
    std::vector<double> programTimes, floorTimes, programTrips, floorTrips;
    long peakKb = 0;
  };
  std::vector<Timings> programs{Timings(o.program)};
  if (!o.against.empty()) programs.emplace_back(o.against);
  for (int r = 0; r < o.repeats; ++r) {
    for (Timings& t : programs) {
      backend.prepareRepeat(base);
      const long long billedBefore = backend.count(base, "program", "Faturamento");
      bench::Measure p, f;
      const long long pTrips = roundTripsOf(
          proxy, [&] { p = bench::runProcess({t.program, "--run"}, base / "program", true); });
      const long long fTrips = roundTripsOf(proxy, [&] { f = backend.runFloor(base); });
      t.programTimes.push_back(p.seconds);
      t.floorTimes.push_back(f.seconds);
      t.peakKb = std::max(t.peakKb, p.peakKb);
      for (const char* table : {"Faturamento", "Estoque", "CAReceber"}) {
        auto a = backend.count(base, "program", table);
        auto b = backend.count(base, "floor", table);
        if (a != b)
          throw std::runtime_error(scenario + ": " + table + " has " + std::to_string(a) +
                                   " rows after " + t.program + " but " + std::to_string(b) +
                                   " after the floor");
      }
      // Per coupon the run had to post: the billing entries it added.
      const double posted = std::max<long long>(
          1, backend.count(base, "program", "Faturamento") - billedBefore);
      t.programTrips.push_back(pTrips / posted);
      t.floorTrips.push_back(fTrips / posted);
    }
  }
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const Timings& t = programs[i];
    const double pm = median(t.programTimes), fm = median(t.floorTimes);
    std::printf("%-4s %8d %12.3f %12.3f %7.2f %10.1f", scenario.c_str(), size, pm, fm, pm / fm,
                t.peakKb / 1024.0);
    if (proxy) std::printf(" %11.2f %11.3f", median(t.programTrips), median(t.floorTrips));
    if (programs.size() > 1) std::printf("  %s", i == 0 ? "program" : "against");
    std::printf("\n");
  }
}

// The figures of each run, joined with "/" ("5000/5000", "3.91/4.62").
std::string joined(const std::vector<double>& values, const char* format = "%.0f") {
  std::string text;
  for (double v : values) {
    char figure[32];
    std::snprintf(figure, sizeof figure, format, v);
    text += (text.empty() ? "" : "/") + std::string(figure);
  }
  return text;
}

// After runs at once: together they posted what the floor did, each coupon
// once and under a key of its own.
void checkRunsAtOnce(bench::Backend& backend, const fs::path& base, const std::string& scenario,
                     long long billedBefore, const bench::RunsAtOnce& runs) {
  auto fail = [&](const std::string& what) {
    throw std::runtime_error(scenario + ", " + std::to_string(runs.runs.size()) +
                             " runs at once: " + what);
  };
  for (const char* table : {"Faturamento", "Estoque", "CAReceber"}) {
    const long long a = backend.count(base, "program", table);
    const long long b = backend.count(base, "floor", table);
    if (a != b)
      fail(std::string(table) + " has " + std::to_string(a) + " rows, the floor's " +
           std::to_string(b));
  }
  const long long billed = backend.count(base, "program", "Faturamento");
  long long posted = 0;
  for (const bench::RunAtOnce& run : runs.runs) posted += run.posted;
  if (posted != billed - billedBefore)
    fail("they say they posted " + std::to_string(posted) + " coupons but added " +
         std::to_string(billed - billedBefore) + " billing rows");
  if (backend.count(base, "program", "(SELECT DISTINCT Chave FROM Faturamento) k") != billed)
    fail("two billing rows share a key");
  if (backend.count(base, "program", "(SELECT DISTINCT Pedido, SerialECF FROM Faturamento) c") !=
      billed)
    fail("a coupon was billed twice");
}

// For each count of --runs, in every repeat: that many runs of the program at
// once on a fresh copy, then the floor on its own; one line each, of medians
// and of the runs of the repeat with the median wall time (the lower one of
// an even number of repeats), most posted first, so that their coupons add
// up.
void runsCase(bench::Backend& backend, const Options& o, const std::string& scenario, int size,
              const fs::path& base) {
  const bench::LatencyProxy* proxy = backend.proxy();
  struct Timings {
    std::vector<bench::RunsAtOnce> repeats;
    std::vector<double> times, floorTimes, cpu, trips;
  };
  std::vector<Timings> byCount(o.runs.size());
  for (int r = 0; r < o.repeats; ++r) {
    for (std::size_t i = 0; i < o.runs.size(); ++i) {
      Timings& t = byCount[i];
      backend.prepareRepeat(base);
      const long long billedBefore = backend.count(base, "program", "Faturamento");
      bench::RunsAtOnce runs;
      const long long trips = roundTripsOf(proxy, [&] {
        runs = bench::runAtOnce({o.program, "--run"}, base / "program", o.runs[i]);
      });
      t.floorTimes.push_back(backend.runFloor(base).seconds);
      checkRunsAtOnce(backend, base, scenario, billedBefore, runs);
      std::sort(runs.runs.begin(), runs.runs.end(),
                [](const bench::RunAtOnce& a, const bench::RunAtOnce& b) {
                  return a.posted > b.posted;
                });
      double cpu = 0;
      for (const bench::RunAtOnce& run : runs.runs) cpu += run.cpuSeconds;
      t.times.push_back(runs.seconds);
      t.cpu.push_back(cpu);
      const long long added = backend.count(base, "program", "Faturamento") - billedBefore;
      t.trips.push_back(trips / std::max<double>(1, added));
      t.repeats.push_back(std::move(runs));
    }
  }
  const auto one = std::find(o.runs.begin(), o.runs.end(), 1);
  for (std::size_t i = 0; i < o.runs.size(); ++i) {
    const Timings& t = byCount[i];
    std::vector<std::size_t> order(t.times.size());
    for (std::size_t r = 0; r < order.size(); ++r) order[r] = r;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return t.times[a] < t.times[b]; });
    std::vector<double> posted, ended, waited;
    for (const bench::RunAtOnce& run : t.repeats[order[(order.size() - 1) / 2]].runs) {
      posted.push_back(run.posted);
      ended.push_back(run.seconds);
      waited.push_back(run.waitedSeconds);
    }
    std::printf("%-4s %8d %5d %10.3f %10.3f", scenario.c_str(), size, o.runs[i], median(t.times),
                median(t.floorTimes));
    if (one != o.runs.end())
      std::printf(" %8.2f", median(t.times) / median(byCount[one - o.runs.begin()].times));
    else
      std::printf(" %8s", "-");
    std::printf(" %8.2f", median(t.cpu));
    if (proxy) std::printf(" %6.2f", median(t.trips));
    std::printf("  %-24s %-24s %s\n", joined(posted).c_str(), joined(ended, "%.2f").c_str(),
                joined(waited).c_str());
  }
}

void printPointOfSale(const char* label, const std::string& coupons, const std::string& seconds,
                      const bench::PointOfSaleReport& r, const char* bar) {
  std::printf("%-5s %8s %12s %7d %7d %13.1f %9.1f%s%s\n", label, coupons.c_str(),
              seconds.c_str(), r.stored, r.failed, r.longestMs, r.p99Ms, *bar ? "  " : "", bar);
  if (r.failed > 0) std::printf("      first failure: %s\n", r.firstFailure.c_str());
}

// The run with a point of sale writing beside it; before the first repeat,
// the point of sale alone on the floor's copy for comparison.
void pointOfSaleCase(bench::Backend& backend, const Options& o, int size, const fs::path& base) {
  constexpr auto kInterval = std::chrono::milliseconds(10);
  constexpr double kBarMs = 300;
  for (int r = 0; r < o.repeats; ++r) {
    backend.prepareRepeat(base);
    if (r == 0) {
      bench::PointOfSale alone(backend.openCouponStore(base, "floor"), kInterval);
      std::this_thread::sleep_for(std::chrono::seconds(3));
      printPointOfSale("alone", "-", "-", alone.stop(), "");
    }
    bench::PointOfSale till(backend.openCouponStore(base, "program"), kInterval);
    const bench::Measure p = bench::runProcess({o.program, "--run"}, base / "program", true);
    const bench::PointOfSaleReport report = till.stop();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", p.seconds);
    const bool met = report.failed == 0 && report.longestMs <= kBarMs;
    printPointOfSale("POS", std::to_string(size), seconds, report,
                     met ? "bar met" : "bar missed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  o.program = beside("../src/shell/ajustecupons").string();
  o.generator = beside("ajustecupons-gendb").string();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(2);
      return argv[++i];
    };
    if (arg == "--sizes") {
      o.sizes.clear();
      for (const auto& s : split(value())) o.sizes.push_back(std::stoi(s));
    } else if (arg == "--scenarios") {
      o.scenarios = split(value());
    } else if (arg == "--repeats") {
      o.repeats = std::stoi(value());
    } else if (arg == "--latency") {
      o.latency = std::chrono::milliseconds(std::stoi(value()));
    } else if (arg == "--backend") {
      o.backend = value();
    } else if (arg == "--program") {
      o.program = value();
    } else if (arg == "--runs") {
      for (const auto& s : split(value())) o.runs.push_back(std::stoi(s));
    } else if (arg == "--against") {
      o.against = value();
    } else if (arg == "--generator") {
      o.generator = value();
    } else if (arg == "--work") {
      o.work = value();
    } else if (arg == "--help" || arg == "-h") {
      usage(0);
    } else {
      usage(2);
    }
  }
  for (int runs : o.runs)
    if (runs < 1) usage(2);
  if (!o.runs.empty() && !o.against.empty()) {
    std::cerr << "ajustecupons-bench: --runs and --against do not go together\n";
    usage(2);
  }
  // The runs start in the copies' folders: a path given relative to here
  // must still find its program.
  for (std::string* path : {&o.program, &o.against, &o.generator})
    if (!path->empty()) *path = fs::absolute(*path).string();
  if (o.scenarios.empty()) {
    o.scenarios = o.backend == "sqlite" ? std::vector<std::string>{"S1", "S2", "S3"}
                                        : std::vector<std::string>{"S1", "S2"};
  }
  // The coupons a run posts get the six-digit keys after the billed ones'.
  for (const auto& scenario : o.scenarios) {
    for (int size : o.sizes) {
      if ((scenario == "S2" || scenario == "S3") && size > 999999) {
        std::cerr << "ajustecupons-bench: " << scenario
                  << " takes at most 999999 coupons: billing keys have six digits\n";
        return 2;
      }
    }
  }

  try {
    fs::create_directories(o.work);
    // Servers start here and stop when the backend goes, failure or not.
    const std::unique_ptr<bench::Backend> backend = makeBackend(o);
    std::printf("backend: %s, %s\n", backend->name().c_str(), backend->description().c_str());
    const bench::LatencyProxy* proxy = backend->proxy();
    if (proxy) {
      std::printf("through a proxy adding %lld ms to each round trip; round trips (rt) per coupon"
                  " the run had to post (the billing entries it added)\n",
                  static_cast<long long>(proxy->delay().count()));
    }
    bool timedHeader = false, pointOfSaleHeader = false, runsHeader = false;
    for (const auto& scenario : o.scenarios) {
      const bool pointOfSale = scenario == "POS";
      if (pointOfSale && !pointOfSaleHeader) {
        std::printf("point of sale: a coupon every 10 ms, each in its own transaction; wait = its"
                    " begin to its commit; bar: longest <= 300 ms, no failure\n");
        std::printf("%-5s %8s %12s %7s %7s %13s %9s\n", "case", "coupons", "program (s)",
                    "stored", "failed", "longest (ms)", "p99 (ms)");
        pointOfSaleHeader = true;
      } else if (!pointOfSale && !o.runs.empty() && !runsHeader) {
        std::printf("runs started at once on one copy; wall = until the last one ended; x 1 run"
                    " = wall / wall of one run; cpu = the runs' processor time together%s; then"
                    " each run of the median repeat, most posted first: coupons posted, when it"
                    " ended, the seconds it waited for a lock as it printed them (it prints no"
                    " wait under 1 s)\n",
                    proxy ? "; rt/c = their round trips per coupon posted" : "");
        std::printf("%-4s %8s %5s %10s %10s %8s %8s", "case", "coupons", "runs", "wall (s)",
                    "floor (s)", "x 1 run", "cpu (s)");
        if (proxy) std::printf(" %6s", "rt/c");
        std::printf("  %-24s %-24s %s\n", "posted", "ended (s)", "waited (s)");
        runsHeader = true;
      } else if (!pointOfSale && o.runs.empty() && !timedHeader) {
        std::printf("%-4s %8s %12s %12s %7s %10s", "case", "coupons", "program (s)", "floor (s)",
                    "ratio", "peak (MB)");
        if (proxy) std::printf(" %11s %11s", "rt/c prog", "rt/c floor");
        std::printf("\n");
        timedHeader = true;
      }
      for (int size : o.sizes) {
        const fs::path base = o.work / (scenario + "-" + std::to_string(size));
        fs::remove_all(base);
        fs::create_directories(base);
        backend->generate(base, generatorArgs(o, scenario, size));
        if (pointOfSale) {
          pointOfSaleCase(*backend, o, size, base);
        } else if (!o.runs.empty()) {
          runsCase(*backend, o, scenario, size, base);
        } else {
          timeCase(*backend, o, scenario, size, base);
        }
        std::fflush(stdout);
        backend->finishCase(base);
        fs::remove_all(base);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ajustecupons-bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
