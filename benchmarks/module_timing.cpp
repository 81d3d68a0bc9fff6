// Side-by-side timing of loaded modules: each module file given on the command line is
// loaded into this one process (distinct paths, RTLD_LOCAL, so every copy keeps its own
// words and code), and all of them solve the same generated instances through
// entry_point. Rounds alternate the modules (the starting module rotates each round), a
// module's time in a round is the fastest of several calls, and the report gives the
// fastest round and the median of the rounds per module and size, with the fuel of a
// call. Keeping the modules in one process means they share the instance memory, the
// allocator and the core, so the comparison is not skewed by how one fresh process
// happens to be laid out; pin the process to one core (scripts: compare_modules.sh).
//
//   module_timing [--rounds N] [--calls N] [--sizes 1000,2500,5000] [--capacity 50]
//                 [--ratio A/B]... NAME=PATH...
//
// --ratio A/B prints, per size, A's time over B's and A's fuel over B's.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benchmarks/benchmark_instances.h"
#include "host/harness.h"
#include "qor-challenges/src/knapsack/mod.h"

namespace {

using qor_challenges::knapsack::Challenge;

struct Options {
  uint64_t rounds = 10;
  uint64_t calls = 3;
  std::vector<uint64_t> sizes = {1000, 2500, 5000};
  uint32_t capacity_percent = 50;
  std::vector<std::pair<std::string, std::string>> ratios;
  std::vector<std::pair<std::string, std::string>> modules;  // name, path
};

[[noreturn]] void usage(const char* problem) {
  std::fprintf(stderr,
               "%s\nusage: module_timing [--rounds N] [--calls N] [--sizes a,b,...] [--capacity P]\n"
               "                     [--ratio A/B]... NAME=PATH...\n",
               problem);
  std::exit(2);
}

std::vector<uint64_t> parse_sizes(const char* text) {
  std::vector<uint64_t> sizes;
  for (const char* at = text; *at != '\0';) {
    char* end = nullptr;
    sizes.push_back(std::strtoull(at, &end, 10));
    if (end == at) usage("--sizes takes a comma-separated list of item counts");
    at = *end == ',' ? end + 1 : end;
  }
  return sizes;
}

Options parse(int argc, char** argv) {
  Options options;
  for (int a = 1; a < argc; ++a) {
    std::string arg = argv[a];
    auto value = [&]() -> const char* {
      if (a + 1 >= argc) usage(("missing value after " + arg).c_str());
      return argv[++a];
    };
    if (arg == "--rounds") {
      options.rounds = std::strtoull(value(), nullptr, 10);
    } else if (arg == "--calls") {
      options.calls = std::strtoull(value(), nullptr, 10);
    } else if (arg == "--sizes") {
      options.sizes = parse_sizes(value());
    } else if (arg == "--capacity") {
      options.capacity_percent = static_cast<uint32_t>(std::strtoul(value(), nullptr, 10));
    } else if (arg == "--ratio") {
      std::string pair = value();
      size_t slash = pair.find('/');
      if (slash == std::string::npos) usage("--ratio takes A/B");
      options.ratios.emplace_back(pair.substr(0, slash), pair.substr(slash + 1));
    } else if (size_t eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) != 0) {
      options.modules.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
    } else {
      usage(("unknown argument " + arg).c_str());
    }
  }
  if (options.modules.empty()) usage("no module given");
  if (options.rounds == 0 || options.calls == 0) usage("--rounds and --calls must be at least 1");
  return options;
}

// A solve of a generated instance; one that fails ends the program.
qkp_host::SolveResult solve(const qkp_host::Module& module, const Challenge& challenge) {
  qkp_host::SolveResult solved = qkp_host::solve_once(
      module, reinterpret_cast<const QkpChallenge&>(challenge), qkp_host::no_text());
  if (solved.failed) usage("a solve returned an error");
  return solved;
}

// Per module and size: the fastest call of every round, the fuel of a call and the
// selection, which must not change from call to call.
struct Record {
  std::vector<double> round_best;
  int64_t fuel = -1;
  bool fuel_varies = false;
  std::vector<uint64_t> items;
  bool items_vary = false;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

double fastest(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  std::vector<qkp_host::Module> modules;
  for (const auto& [name, path] : options.modules) modules.push_back(qkp_host::load_module(path));
  const size_t module_count = modules.size();

  std::vector<Challenge> instances;
  for (uint64_t n : options.sizes) instances.push_back(qkp_bench::generated_instance(n, options.capacity_percent));

  // records[size][module]
  std::vector<std::vector<Record>> records(options.sizes.size(), std::vector<Record>(module_count));
  for (uint64_t round = 0; round < options.rounds; ++round) {
    for (size_t s = 0; s < options.sizes.size(); ++s) {
      for (size_t k = 0; k < module_count; ++k) {
        size_t m = (k + round) % module_count;
        Record& record = records[s][m];
        double best = 1e300;
        for (uint64_t c = 0; c < options.calls; ++c) {
          qkp_host::SolveResult call = solve(modules[m], instances[s]);
          best = std::min(best, call.seconds);
          if (record.fuel >= 0 && record.fuel != call.fuel_drawn) record.fuel_varies = true;
          if (record.fuel >= 0 && record.items != call.items) record.items_vary = true;
          record.fuel = call.fuel_drawn;
          record.items = std::move(call.items);
        }
        record.round_best.push_back(best);
      }
    }
    std::fprintf(stderr, "round %" PRIu64 " of %" PRIu64 " done\n", round + 1, options.rounds);
  }

  std::printf("%" PRIu64 " rounds, fastest of %" PRIu64 " calls per round; generated instances at %u %% capacity\n\n",
              options.rounds, options.calls, options.capacity_percent);
  std::printf("| module | n | fastest ms | median ms | fuel | selected |\n|---|---|---|---|---|---|\n");
  for (size_t s = 0; s < options.sizes.size(); ++s) {
    for (size_t m = 0; m < module_count; ++m) {
      const Record& r = records[s][m];
      std::printf("| %s | %" PRIu64 " | %.2f | %.2f | %" PRId64 "%s | %zu%s |\n", options.modules[m].first.c_str(),
                  options.sizes[s], fastest(r.round_best) * 1e3, median(r.round_best) * 1e3, r.fuel,
                  r.fuel_varies ? " (varies!)" : "", r.items.size(), r.items_vary ? " (varies!)" : "");
    }
  }

  auto find = [&](const std::string& name) -> size_t {
    for (size_t m = 0; m < module_count; ++m) {
      if (options.modules[m].first == name) return m;
    }
    usage(("--ratio names an unknown module: " + name).c_str());
  };
  if (!options.ratios.empty()) {
    std::printf("\n| ratio | n | time (fastest) | time (median) | fuel |\n|---|---|---|---|---|\n");
  }
  for (const auto& [a_name, b_name] : options.ratios) {
    size_t a = find(a_name);
    size_t b = find(b_name);
    for (size_t s = 0; s < options.sizes.size(); ++s) {
      const Record& ra = records[s][a];
      const Record& rb = records[s][b];
      // An unmetered module charges no fuel, so there is no fuel ratio to give.
      char fuel[32] = "-";
      if (ra.fuel > 0 && rb.fuel > 0) {
        std::snprintf(fuel, sizeof fuel, "%.3f", static_cast<double>(ra.fuel) / static_cast<double>(rb.fuel));
      }
      std::printf("| %s / %s | %" PRIu64 " | %.3f | %.3f | %s |\n", a_name.c_str(), b_name.c_str(),
                  options.sizes[s], fastest(ra.round_best) / fastest(rb.round_best),
                  median(ra.round_best) / median(rb.round_best), fuel);
    }
  }

  // Every module must hand back the same selection on every instance.
  bool same = true;
  for (size_t s = 0; s < options.sizes.size(); ++s) {
    for (size_t m = 0; m < module_count; ++m) {
      if (records[s][m].items_vary) same = false;
    }
    for (size_t m = 1; m < module_count; ++m) {
      if (records[s][m].items != records[s][0].items) {
        same = false;
        std::printf("\nselection of %s differs from %s at n = %" PRIu64 "\n", options.modules[m].first.c_str(),
                    options.modules[0].first.c_str(), options.sizes[s]);
      }
    }
  }
  if (same) std::printf("\nselections: identical across all modules and calls\n");
  return same ? 0 : 1;
}
