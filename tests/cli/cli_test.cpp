// The qkp program end to end: each command once on real input, and invalid arguments.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "qor-challenges/src/knapsack/serialized_forms_host.h"

namespace {

using namespace qor_challenges::knapsack;

// Runs the qkp program as a child process and compares its output and exit status with results
// computed in this process by the knapsack library. Each test passes its arguments to run_qkp,
// which starts a shell command and collects both output streams and the status in an Outcome.
// Reference instances come from generated, which uses the same seed text that the tests give the
// program. The tests expect status 0 for success, 1 for a module error or a rejected selection, 2
// for invalid arguments and 87 when the fuel runs out.
struct Outcome {
  int status = -1;  // the exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// A file that cannot be opened gives the empty string, just as an empty file does.
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The process id keeps test processes that run at the same time apart. Within one process the same
// name gives the same path, so users remove the file when done.
std::string temp_path(const char* name) {
  return testing::TempDir() + "qkp_cli_" + std::to_string(getpid()) + "_" + name;
}

Outcome run_qkp(const std::vector<std::string>& args) {
  // The prefix is left unquoted, so the shell splits it and it can carry arguments of its own.
  std::string runner = QKP_PROGRAM_RUNNER;
  std::string command = (runner.empty() ? "" : runner + " ") + QKP_PROGRAM;
  for (const std::string& arg : args) {
    command += " '";
    for (char c : arg) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "'";
  }
  // popen with "r" delivers only standard output, so standard error takes the way through a file
  // and the two stay separate.
  std::string err_path = temp_path("stderr");
  command += " 2>" + err_path;
  Outcome result;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, got);
  // Waits for the command to end, so the error file is complete before it is read below.
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.err = read_file(err_path);
  std::remove(err_path.c_str());
  return result;
}

// Used both as a program argument and by generated, so that both sides build the same instance.
const std::string kSeed = "00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978";

Challenge generated(uint64_t n, uint32_t percent) {
  uint8_t seed[32];
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and fit only
  // void functions.
  EXPECT_TRUE(read_seed_hex(kSeed, seed));
  // Moved out because a Challenge holds move-only lists and cannot be copied.
  return std::move(*Challenge::generate_instance(seed, Track{n, percent}).value);
}

TEST(Cli, GeneratePrintsTheChallengeJson) {
  Outcome result = run_qkp({"generate", "--seed", kSeed, "--items", "30", "--capacity-percent", "40"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, write_challenge(generated(30, 40)) + "\n");
  // The track names its keys in the opposite order to the options above and must still give
  // identical output.
  Outcome by_track = run_qkp({"generate", "--seed", kSeed, "--track", "capacity_percent=40,num_items=30"});
  EXPECT_EQ(by_track.out, result.out);
}

TEST(Cli, SolvePrintsACheckedSelectionAndTheModuleCounters) {
  Outcome result = run_qkp({"solve", "--seed", kSeed, "--items", "60", "--capacity-percent", "50"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The ordered variant keeps the keys as printed; plain json would sort them and hide a change of
  // order.
  nlohmann::ordered_json printed = nlohmann::ordered_json::parse(result.out);
  std::vector<std::string> keys;
  for (const auto& member : printed.items()) keys.push_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"items", "value", "weight", "max_weight", "fuel_used",
                                            "signature", "curr_memory_usage", "total_memory_usage",
                                            "max_memory_usage", "wall_time_ms"}));

  Challenge challenge = generated(60, 50);
  Solution solution;
  uint64_t weight = 0;
  std::vector<uint64_t> items = printed["items"].get<std::vector<uint64_t>>();
  for (uint64_t item : items) {
    solution.items.push(item);
    // List indexing is bounds-checked, so a printed item outside the instance stops the test with
    // a fault instead of reading stray memory.
    weight += challenge.weights[item];
  }
  EXPECT_TRUE(std::is_sorted(items.begin(), items.end()));
  Result<uint32_t> value = challenge.evaluate_total_value(solution);
  ASSERT_TRUE(value.ok());
  // Without this, a value of 0 on both sides would satisfy the comparison below.
  EXPECT_GT(*value.value, 0u);
  EXPECT_EQ(printed["value"].get<uint32_t>(), *value.value);
  EXPECT_EQ(printed["weight"].get<uint64_t>(), weight);
  EXPECT_EQ(printed["max_weight"].get<uint32_t>(), challenge.max_weight);
  if (QKP_METERED) EXPECT_GT(printed["fuel_used"].get<int64_t>(), 0);
  EXPECT_GT(printed["max_memory_usage"].get<int64_t>(), 0);

  // The same instance read from a file solves to the same selection along the same path.
  std::string path = temp_path("instance.json");
  // The temporary stream closes, and so flushes, at the end of this statement; the program started
  // next therefore sees the whole file.
  std::ofstream(path) << write_challenge(challenge);
  Outcome from_file = run_qkp({"solve", "--instance", path});
  std::remove(path.c_str());
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  nlohmann::ordered_json again = nlohmann::ordered_json::parse(from_file.out);
  // Only results that must repeat are compared. Wall time differs between runs, and the memory
  // counters are left out too.
  for (const char* key : {"items", "value", "weight", "fuel_used", "signature"}) {
    EXPECT_EQ(again[key], printed[key]) << key;
  }
}

TEST(Cli, SolveReportsTheModuleErrorAndHonoursTheBudget) {
  // The arguments themselves are well formed, so the failure has to come from the module: status
  // 1, not the 2 of a usage error.
  Outcome bad = run_qkp({"solve", "--items", "20", "--capacity-percent", "50", "--hyperparameters", "[1]"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("Panic occurred calling solve_challenge"), std::string::npos) << bad.err;
  EXPECT_EQ(bad.out, "");

  if (!QKP_METERED) return;  // an unmetered module spends no fuel
  Outcome starved = run_qkp({"solve", "--items", "20", "--capacity-percent", "50", "--fuel", "100"});
  EXPECT_EQ(starved.status, 87);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(starved.out.rfind("\nRuntime signature: ", 0), 0u) << starved.out;
}

TEST(Cli, EvaluatePrintsTheValueOrTheRejection) {
  Challenge challenge = generated(40, 50);
  Solution solution;
  // Deliberately unsorted, as a selection may list its items in any order.
  for (uint64_t item : {5, 1, 2}) solution.items.push(item);
  std::string expected = std::to_string(*challenge.evaluate_total_value(solution).value) + "\n";
  std::string track = "num_items=40,capacity_percent=50";

  Outcome listed = run_qkp({"evaluate", "--seed", kSeed, "--track", track, "--items", "5,1,2"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, expected);
  // The same selection in its base64 form must print the same value, which also takes
  // write_solution's output through the program's reader.
  Outcome encoded = run_qkp({"evaluate", "--seed", kSeed, "--track", track, "--solution",
                     write_solution(solution)});
  EXPECT_EQ(encoded.out, expected) << encoded.err;

  std::string path = temp_path("instance.json");
  std::ofstream(path) << write_challenge(challenge);
  // With 40 items the valid indices are 0 to 39, so 40 is the first one out of range. The valid 3
  // before it shows that the message names the offending item.
  Outcome rejected = run_qkp({"evaluate", "--instance", path, "--items", "3,40"});
  std::remove(path.c_str());
  EXPECT_EQ(rejected.status, 1);
  EXPECT_EQ(rejected.err, "Item (40) is out of bounds\n");
  EXPECT_EQ(rejected.out, "");
}

TEST(Cli, HelpPrintsTheModuleHelpText) {
  Outcome result = run_qkp({"help"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.rfind("Quadratic Knapsack Problem - Multi-Start ILS with Hybrid Basin Discovery\n", 0), 0u)
      << result.out;
}

TEST(Cli, InvalidArgumentsGiveAMessageAndTheUsage) {
  // The cases cover missing, malformed, repeated, conflicting and misplaced options. The empty
  // list runs the program without a command, and 4294967296 is one more than a 32-bit percentage
  // can hold.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"solve"},
      {"solve", "--items", "10"},
      {"solve", "--items", "ten", "--capacity-percent", "50"},
      {"solve", "--items", "-1", "--capacity-percent", "50"},
      {"solve", "--items", "10", "--capacity-percent", "4294967296"},
      {"solve", "--items", "10", "--capacity-percent", "50", "--fuel", "-5"},
      {"solve", "--items", "10", "--capacity-percent", "50", "--seed", "abc"},
      {"solve", "--items", "10", "--capacity-percent", "50", "--items", "11"},
      {"solve", "--items", "10", "--capacity-percent", "50", "--instance", "x.json"},
      {"solve", "--instance"},
      {"solve", "--instance", "/nonexistent/instance.json"},
      {"generate", "--items", "10", "--capacity-percent", "50", "--fuel", "5"},
      {"generate", "--track", "num_items=10"},
      {"generate", "stray"},
      {"evaluate", "--track", "num_items=10,capacity_percent=50"},
      {"evaluate", "--track", "num_items=10,capacity_percent=50", "--items", "1,,2"},
      {"evaluate", "--track", "num_items=10,capacity_percent=50", "--solution", "???"},
      {"evaluate", "--items", "1,2"},
      {"help", "--seed", kSeed},
  };
  for (const auto& args : cases) {
    // Collects the arguments for the failure messages, since the loop would not otherwise show
    // which case broke.
    std::string shown;
    for (const std::string& arg : args) shown += arg + " ";
    Outcome result = run_qkp(args);
    EXPECT_EQ(result.status, 2) << shown << "\n" << result.err;
    EXPECT_EQ(result.err.rfind("qkp: ", 0), 0u) << shown << "\n" << result.err;
    EXPECT_NE(result.err.find("usage: qkp <command>"), std::string::npos) << shown;
    EXPECT_EQ(result.out, "") << shown;
  }
}

}  // namespace
