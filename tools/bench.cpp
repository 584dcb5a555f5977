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
// without the index on Faturamento(Pedido, SerialECF).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchBackends.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  std::vector<int> sizes{10000, 100000};
  std::vector<std::string> scenarios;  // by backend when not given
  int repeats = 3;
  std::string backend = "sqlite";
  std::string program;
  std::string generator;
  fs::path work = fs::temp_directory_path() / "ajustecupons-bench";
};

[[noreturn]] void usage(int status) {
  std::cout <<
      "usage: ajustecupons-bench [--backend sqlite|firebird|postgres]\n"
      "                          [--sizes 10000,100000] [--scenarios S1,S2,S3]\n"
      "                          [--repeats 3] [--program PATH] [--generator PATH]\n"
      "                          [--work FOLDER]\n"
      "Times `ajustecupons --run` beside a set-based floor on the same data and\n"
      "prints medians, their ratio and the program's peak memory.\n"
      "  --backend    sqlite: the local tables (scenarios S1,S2,S3 by default);\n"
      "               firebird: a Firebird server of its own on 127.0.0.1;\n"
      "               postgres: a PostgreSQL server of its own on 127.0.0.1,\n"
      "               reached through ODBC (scenarios S1,S2 by default). The\n"
      "               servers need root and their Debian packages.\n";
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
  if (o.backend == "sqlite") return bench::makeSqliteBackend();
  if (o.backend == "firebird") return bench::makeFirebirdBackend(o.work);
  if (o.backend == "postgres") return bench::makePostgresBackend(o.work);
  std::cerr << "ajustecupons-bench: unknown backend '" << o.backend << "'\n";
  usage(2);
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
    } else if (arg == "--backend") {
      o.backend = value();
    } else if (arg == "--program") {
      o.program = value();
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
  if (o.scenarios.empty()) {
    o.scenarios = o.backend == "sqlite" ? std::vector<std::string>{"S1", "S2", "S3"}
                                        : std::vector<std::string>{"S1", "S2"};
  }

  try {
    fs::create_directories(o.work);
    // Servers start here and stop when the backend goes, failure or not.
    const std::unique_ptr<bench::Backend> backend = makeBackend(o);
    std::printf("backend: %s, %s\n", backend->name().c_str(), backend->description().c_str());
    std::printf("%-4s %8s %12s %12s %7s %10s\n", "case", "coupons", "program (s)", "floor (s)",
                "ratio", "peak (MB)");
    for (const auto& scenario : o.scenarios) {
      for (int size : o.sizes) {
        const fs::path base = o.work / (scenario + "-" + std::to_string(size));
        fs::remove_all(base);
        fs::create_directories(base);
        std::vector<std::string> gen{o.generator, "--coupons", std::to_string(size), "--seed", "7"};
        if (scenario != "S1") {
          gen.push_back("--billed");
          gen.push_back(std::to_string(std::max(0, size - 1000)));
        }
        if (scenario == "S3") gen.push_back("--no-billing-index");
        backend->generate(base, gen);

        std::vector<double> programTimes, floorTimes;
        long peakKb = 0;
        for (int r = 0; r < o.repeats; ++r) {
          backend->prepareRepeat(base);
          bench::Measure p = bench::runProcess({o.program, "--run"}, base / "program", true);
          bench::Measure f = backend->runFloor(base);
          programTimes.push_back(p.seconds);
          floorTimes.push_back(f.seconds);
          peakKb = std::max(peakKb, p.peakKb);
          for (const char* table : {"Faturamento", "Estoque", "CAReceber"}) {
            auto a = backend->count(base, "program", table);
            auto b = backend->count(base, "floor", table);
            if (a != b)
              throw std::runtime_error(scenario + ": " + table + " has " + std::to_string(a) +
                                       " rows after the program but " + std::to_string(b) +
                                       " after the floor");
          }
        }
        const double pm = median(programTimes), fm = median(floorTimes);
        std::printf("%-4s %8d %12.3f %12.3f %7.2f %10.1f\n", scenario.c_str(), size, pm, fm,
                    pm / fm, peakKb / 1024.0);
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
