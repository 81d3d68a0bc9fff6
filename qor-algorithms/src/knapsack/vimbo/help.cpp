// The solver's help text.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "qor-algorithms/src/knapsack/vimbo/mod.h"

namespace qor_algorithms::knapsack::vimbo {
namespace {

// One line, newline included, handed to the stream and flushed at once, so that each
// line is one write and a failed write is seen at the line that failed.
void write_line(const char* line) {
  uint64_t length = std::strlen(line);
  if (std::fwrite(line, 1, length, stdout) != length || std::fflush(stdout) != 0) {
    QKP_FAULT_FMT("failed printing to stdout: %s", std::strerror(errno));
  }
}

}  // namespace

void help() {
  write_line("Quadratic Knapsack Problem - Multi-Start ILS with Hybrid Basin Discovery\n");
  write_line("\n");
  write_line("Hyperparameters:\n");
  write_line("  n_perturbation_rounds (default: 15)\n");
  write_line("    Number of ILS perturbation-reconstruction cycles.\n");
  write_line("    Higher values explore more solutions but increase runtime.\n");
  write_line("    Recommended range: 10-20 for quality, 5-10 for speed.\n");
  write_line("\n");
  write_line("  perturbation_strength_base (default: 3)\n");
  write_line("    Base number of items removed during perturbation.\n");
  write_line("    Actual removal scales with solution size and stall count.\n");
  write_line("    Higher values = stronger diversification, lower = more focused search.\n");
  write_line("    Recommended range: 2-5.\n");
  write_line("\n");
  write_line("  beta (default: 0.15)\n");
  write_line("    Penalty factor for interactions with unselected items.\n");
  write_line("    Helps avoid selecting items with 'phantom' synergy to items that won't fit.\n");
  write_line("    0.0 = disabled, higher values = stronger penalty.\n");
  write_line("    Recommended range: 0.0-0.3 (tuned for team-formation instances).\n");
}

}  // namespace qor_algorithms::knapsack::vimbo
