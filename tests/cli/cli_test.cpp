// The qkp program end to end: each command once on real input, and invalid arguments.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "qor-challenges/src/knapsack/serialized_forms_host.h"

namespace {

using namespace qor_challenges::knapsack;

// What one shell run left behind. The two output streams are kept apart because the tests check
// both which text was printed and on which stream.
struct Outcome {
  int status = -1;  // the exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Returns the bytes unchanged, line ends included. A file that cannot be opened gives an empty
// string, just like an empty file, so a caller cannot tell the two apart.
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The process id keeps test processes that run side by side from sharing files. Within one process
// the same name gives the same path, so a file must be removed before another test uses its name.
std::string temp_path(const char* name) {
  return testing::TempDir() + "qkp_cli_" + std::to_string(getpid()) + "_" + name;
}

// The shell's words for running the program with these arguments, each quoted; in a cross
// build through the emulator.
std::string qkp_command(const std::vector<std::string>& args) {
  // The runner and the program go in unquoted, unlike the arguments, so the shell splits a runner
  // that carries options of its own into words.
  std::string runner = QKP_PROGRAM_RUNNER;
  std::string command = (runner.empty() ? "" : runner + " ") + QKP_PROGRAM;
  for (const std::string& arg : args) {
    command += " '";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'. An empty argument becomes '' and still
    // counts as one.
    for (char c : arg) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "'";
  }
  return command;
}

// Runs a shell command line (a pipeline, a redirection); what its commands write to
// standard error is collected in a file.
Outcome run_shell(const std::string& command_line) {
  std::string err_path = temp_path("stderr");
  // The brackets make the redirection cover the whole line. Without them, in a pipeline, only the
  // last command's standard error would reach the file. They also form a subshell, so a limit set
  // in the command line ends with it.
  std::string command = "( " + command_line + " ) 2>" + err_path;
  Outcome result;
  FILE* pipe = popen(command.c_str(), "r");
  // The pipe is read to its end before pclose waits, since a program that prints more than the
  // pipe holds would otherwise block. Appending by count keeps zero bytes in the output.
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, got);
  int status = pclose(pipe);
  // pclose returns a wait status, which has to be decoded before it can be compared with 0, 1, 2
  // or 87. It belongs to the shell, and for a pipeline the shell gives the status of the last
  // command.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Read only after pclose, when the shell has ended and the file is complete. It is then removed,
  // because the next run uses the same path.
  result.err = read_file(err_path);
  std::remove(err_path.c_str());
  return result;
}

Outcome run_qkp(const std::vector<std::string>& args) { return run_shell(qkp_command(args)); }

// 64 hex digits, for the 32 seed bytes that generated() fills. The tests pass the same text to
// --seed, so both sides start from one seed.
const std::string kSeed = "00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978";

// Builds in the test process the instance that the program should build from kSeed, n and percent.
// This gives the tests a reference that does not come from the program's output.
Challenge generated(uint64_t n, uint32_t percent) {
  uint8_t seed[32];
  EXPECT_TRUE(read_seed_hex(kSeed, seed));
  return std::move(*Challenge::generate_instance(seed, Track{n, percent}).value);
}

TEST(Cli, GeneratePrintsTheChallengeJson) {
  Outcome result = run_qkp({"generate", "--seed", kSeed, "--items", "30", "--capacity-percent", "40"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, write_challenge(generated(30, 40)) + "\n");
  // The track text names its fields. Here the capacity stands first, while other tests put
  // num_items first, so either order has to be accepted.
  Outcome by_track = run_qkp({"generate", "--seed", kSeed, "--track", "capacity_percent=40,num_items=30"});
  EXPECT_EQ(by_track.out, result.out);
}

TEST(Cli, SolvePrintsACheckedSelectionAndTheModuleCounters) {
  Outcome result = run_qkp({"solve", "--seed", kSeed, "--items", "60", "--capacity-percent", "50"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The ordered variant keeps the members as they were printed, so the comparison of keys below
  // also fixes their order. Plain nlohmann::json would sort them by name.
  nlohmann::ordered_json printed = nlohmann::ordered_json::parse(result.out);
  std::vector<std::string> keys;
  for (const auto& member : printed.items()) keys.push_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"items", "value", "weight", "max_weight", "fuel_used",
                                            "signature", "curr_memory_usage", "total_memory_usage",
                                            "max_memory_usage", "wall_time_ms"}));

  // The printed figures are worked out again from the item list and a separately generated
  // instance, so a wrong value or weight shows up even when the output agrees with itself.
  Challenge challenge = generated(60, 50);
  Solution solution;
  uint64_t weight = 0;
  std::vector<uint64_t> items = printed["items"].get<std::vector<uint64_t>>();
  for (uint64_t item : items) {
    solution.items.push(item);
    weight += challenge.weights[item];
  }
  EXPECT_TRUE(std::is_sorted(items.begin(), items.end()));
  Result<uint32_t> value = challenge.evaluate_total_value(solution);
  // This has to stop the test, because the next lines dereference the value, which is there only
  // when the evaluation succeeded.
  ASSERT_TRUE(value.ok());
  EXPECT_GT(*value.value, 0u);
  EXPECT_EQ(printed["value"].get<uint32_t>(), *value.value);
  EXPECT_EQ(printed["weight"].get<uint64_t>(), weight);
  EXPECT_EQ(printed["max_weight"].get<uint32_t>(), challenge.max_weight);
  if (QKP_METERED) EXPECT_GT(printed["fuel_used"].get<int64_t>(), 0);
  EXPECT_GT(printed["max_memory_usage"].get<int64_t>(), 0);

  // The same instance read from a file solves to the same selection along the same path.
  std::string path = temp_path("instance.json");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the program opens it.
  std::ofstream(path) << write_challenge(challenge);
  Outcome from_file = run_qkp({"solve", "--instance", path});
  // Removed before the assertion, which returns from the test when it fails and would leave the
  // file behind.
  std::remove(path.c_str());
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  nlohmann::ordered_json again = nlohmann::ordered_json::parse(from_file.out);
  // Equal fuel and signature show the same path and not just the same answer. The wall time varies
  // from run to run and is left out, as are the memory counters.
  for (const char* key : {"items", "value", "weight", "fuel_used", "signature"}) {
    EXPECT_EQ(again[key], printed[key]) << key;
  }
}

TEST(Cli, SolveReportsTheModuleErrorAndHonoursTheBudget) {
  // The hyperparameters are well-formed JSON that the module refuses. The expected status is
  // therefore 1, for a run that fails at its work, and not the 2 of a usage error.
  Outcome bad = run_qkp({"solve", "--items", "20", "--capacity-percent", "50", "--hyperparameters", "[1]"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("Panic occurred calling solve_challenge"), std::string::npos) << bad.err;
  EXPECT_EQ(bad.out, "");

  if (!QKP_METERED) return;  // an unmetered module spends no fuel
  Outcome starved = run_qkp({"solve", "--items", "20", "--capacity-percent", "50", "--fuel", "100"});
  EXPECT_EQ(starved.status, 87);
  // rfind with position 0 can match only at the start of the text, so a result of 0 means that the
  // output begins with this string. The other tests use the same idiom.
  EXPECT_EQ(starved.out.rfind("\nRuntime signature: ", 0), 0u) << starved.out;
}

TEST(Cli, EvaluatePrintsTheValueOrTheRejection) {
  Challenge challenge = generated(40, 50);
  Solution solution;
  // The items are out of order on purpose: a selection need not be sorted to be evaluated.
  for (uint64_t item : {5, 1, 2}) solution.items.push(item);
  std::string expected = std::to_string(*challenge.evaluate_total_value(solution).value) + "\n";
  std::string track = "num_items=40,capacity_percent=50";

  Outcome listed = run_qkp({"evaluate", "--seed", kSeed, "--track", track, "--items", "5,1,2"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, expected);
  Outcome encoded = run_qkp({"evaluate", "--seed", kSeed, "--track", track, "--solution",
                     write_solution(solution)});
  EXPECT_EQ(encoded.out, expected) << encoded.err;

  std::string path = temp_path("instance.json");
  std::ofstream(path) << write_challenge(challenge);
  // With 40 items the valid indices are 0 to 39, so 40 is the first one outside. Item 3 is valid,
  // and the message must name the other.
  Outcome rejected = run_qkp({"evaluate", "--instance", path, "--items", "3,40"});
  std::remove(path.c_str());
  EXPECT_EQ(rejected.status, 1);
  EXPECT_EQ(rejected.err, "Item (40) is out of bounds\n");
  EXPECT_EQ(rejected.out, "");
}

TEST(Cli, HelpPrintsTheModuleHelpText) {
  Outcome result = run_qkp({"help"});
  ASSERT_EQ(result.status, 0) << result.err;
  // Only the title line is compared, so the rest of the help text can change without breaking this
  // test.
  EXPECT_EQ(result.out.rfind("Quadratic Knapsack Problem - Multi-Start ILS with Hybrid Basin Discovery\n", 0), 0u)
      << result.out;
}

// A usage error shows the usage of the command it was made in (or of qkp itself), without
// the notes that --help adds.
TEST(Cli, InvalidArgumentsGiveAMessageAndTheUsage) {
  // Each row must be refused with status 2 before any work is done. The file x.json need not
  // exist, since the clash with --items has to be found first; an absent file would give status 1.
  // The percentage 4294967296 is 2^32, one more than 32 bits can hold.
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
      {"generate", "--items", "10", "--capacity-percent", "50", "--fuel", "5"},
      {"generate", "--track", "num_items=10"},
      {"generate", "stray"},
      {"evaluate", "--track", "num_items=10,capacity_percent=50"},
      {"evaluate", "--track", "num_items=10,capacity_percent=50", "--items", "1,,2"},
      {"evaluate", "--track", "num_items=10,capacity_percent=50", "--solution", "???"},
      {"evaluate", "--items", "1,2"},
      {"help", "--seed", kSeed},
      {"help", "solve", "generate"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const std::string& arg : args) shown += arg + " ";
    // The test for an empty list has to come first, as args[0] does not exist there. A row for
    // solve expects "Usage: qkp solve [OPTIONS]", while a missing or unknown command expects the
    // general usage.
    std::string usage = args.empty() || args[0] == "frobnicate"
                            ? "\nUsage: qkp [OPTIONS] COMMAND\n"
                            : "\nUsage: qkp " + args[0] + " [OPTIONS]";
    Outcome result = run_qkp(args);
    EXPECT_EQ(result.status, 2) << shown << "\n" << result.err;
    EXPECT_EQ(result.err.rfind("qkp: ", 0), 0u) << shown << "\n" << result.err;
    EXPECT_NE(result.err.find(usage), std::string::npos) << shown << "\n" << result.err;
    EXPECT_EQ(result.err.find("exit status:"), std::string::npos) << shown << "\n" << result.err;
    EXPECT_EQ(result.out, "") << shown;
  }
}

struct CommandLineCase {
  std::vector<std::string> args;
  int status;
  std::string out;  // a fragment of standard output, or "" for any
  std::string err;  // a fragment of standard error, or "" for any
};

// Checks a run against its case. A run that succeeds writes nothing on standard error, one
// that fails nothing on standard output, and none reaches an internal fault.
void expect_outcome(const CommandLineCase& c, const Outcome& result) {
  // The arguments serve only to label a failure. A caller that ran some other command line may
  // pass a short description or an empty list instead.
  std::string shown;
  for (const std::string& arg : c.args) shown += arg + " ";
  EXPECT_EQ(result.status, c.status) << shown << "\n" << result.err;
  // Searching for an empty string finds it at position 0, never npos, so a case with "" accepts
  // any text here. The stricter checks on empty streams below still apply to it.
  EXPECT_NE(result.out.find(c.out), std::string::npos) << shown << "\n" << result.out;
  EXPECT_NE(result.err.find(c.err), std::string::npos) << shown << "\n" << result.err;
  if (c.status == 0) EXPECT_EQ(result.err, "") << shown;
  if (c.status != 0) EXPECT_EQ(result.out, "") << shown;
  EXPECT_EQ(result.err.find("internal fault"), std::string::npos) << shown << "\n" << result.err;
}

// The rows also fix which rule wins. --help succeeds even when required options are missing, and
// an option name that follows --items is not taken as its value.
TEST(Cli, CommandLinesGiveTheirStatusAndMessage) {
  // The closing comma belongs to the fragment: without it, a count of 30 would match too.
  const std::string generate_3 = "\"num_items\":3,";
  // The last three rows step through the ways a size is printed. 10000000 squared times 4 bytes is
  // 4 x 10^14, or 400 TB. 2^60 items need 2^122 bytes, which still fit in 128 bits. 2^64 - 1 items
  // need almost 2^130, which do not, so only a lower bound is named.
  const CommandLineCase cases[] = {
      // Help: the list of commands, each command's options, the exit statuses.
      {{"--help"}, 0, "\nCommands:\n  solve ", ""},
      {{"-h"}, 0, "87  the fuel budget ran out", ""},
      {{"help"}, 0, "\nCommands:\n  solve ", ""},
      {{"solve", "--help"}, 0, "\nUsage: qkp solve [OPTIONS]\n", ""},
      {{"solve", "-h"}, 0, "  --fuel N ", ""},
      {{"solve", "--help"}, 0, "87  the fuel budget ran out", ""},
      {{"help", "solve"}, 0, "  --hyperparameters JSON ", ""},
      {{"generate", "--help"}, 0, "  --capacity-percent P ", ""},
      {{"evaluate", "--help"}, 0, "  --solution TEXT ", ""},
      {{"help", "evaluate"}, 0, "\nUsage: qkp evaluate [OPTIONS]\n", ""},
      {{"help", "--help"}, 0, "\nUsage: qkp help [OPTIONS] [COMMAND]\n", ""},
      {{"solve", "--items", "5", "--help"}, 0, "\nUsage: qkp solve [OPTIONS]\n", ""},
      // --name=value and --name value.
      {{"generate", "--items=3", "--capacity-percent=50"}, 0, generate_3, ""},
      {{"generate", "--items", "3", "--capacity-percent=50", "--seed=" + kSeed}, 0, generate_3, ""},
      {{"generate", "--track=num_items=3,capacity_percent=50"}, 0, generate_3, ""},
      {{"evaluate", "--track=num_items=3,capacity_percent=50", "--items="}, 2, "",
       "qkp: --items needs a value\n"},
      // Unknown and misplaced options and arguments, by name.
      {{"solve", "--bogus"}, 2, "", "qkp: solve has no option --bogus\n"},
      {{"solve", "--bogus=1", "--items", "3"}, 2, "", "qkp: solve has no option --bogus\n"},
      {{"generate", "--items", "3", "--capacity-percent", "5", "--fuel", "5"}, 2, "",
       "qkp: generate takes no option --fuel (it is an option of solve)\n"},
      {{"evaluate", "--capacity-percent=5"}, 2, "", "qkp: evaluate takes no option --capacity-percent"},
      {{"--items", "3", "generate"}, 2, "", "qkp: --items stands before the command"},
      {{"generate", "stray"}, 2, "", "qkp: generate takes no argument \"stray\"\n"},
      {{"frobnicate"}, 2, "", "qkp: unknown command \"frobnicate\"\n"},
      {{}, 2, "", "qkp: no command given\n"},
      {{"help", "frobnicate"}, 2, "", "qkp: no command \"frobnicate\""},
      // Missing and repeated values.
      {{"solve", "--instance"}, 2, "", "qkp: --instance needs a value\n"},
      {{"solve", "--items", "--capacity-percent", "50"}, 2, "", "qkp: --items needs a value\n"},
      {{"solve", "--items", "3", "--capacity-percent", "50", "--fuel"}, 2, "", "qkp: --fuel needs a value\n"},
      {{"generate", "--items", "3", "--items=4", "--capacity-percent", "5"}, 2, "",
       "qkp: --items is given twice\n"},
      {{"generate", "--items", "3"}, 2, "", "qkp: --items needs --capacity-percent P beside it\n"},
      {{"generate"}, 2, "", "qkp: generate needs --items N with --capacity-percent P, or --track TEXT\n"},
      {{"evaluate", "--items", "1"}, 2, "", "qkp: evaluate needs an instance: --instance FILE or --track TEXT\n"},
      // Item counts whose interaction table exceeds any machine's memory, refused before
      // anything is generated.
      {{"generate", "--items", "10000000", "--capacity-percent", "50"}, 1, "",
       "qkp: an instance of 10000000 items does not fit in memory: its interaction table of "
       "10000000 x 10000000 four-byte entries needs 400000000000000 bytes (400 TB), and this machine has "},
      {{"solve", "--track", "num_items=1152921504606846976,capacity_percent=50"}, 1, "",
       "needs 5316911983139663491615228241121378304 bytes (about 5.32e+36)"},
      {{"evaluate", "--track", "num_items=18446744073709551615,capacity_percent=50", "--items", "0"}, 1,
       "", "needs over 2^128 bytes"},
  };
  for (const CommandLineCase& c : cases) expect_outcome(c, run_qkp(c.args));
}

// A file in the test's temporary folder, removed at the end of the scope.
struct TempFile {
  // Do not copy a TempFile: the copy's destructor would remove the file while the original still
  // names it. Two live objects made with one name would clash in the same way, as temp_path gives
  // both the same path.
  std::string path;
  TempFile(const char* name, const std::string& text) : path(temp_path(name)) {
    std::ofstream(path, std::ios::binary) << text;
  }
  ~TempFile() { std::remove(path.c_str()); }
};

// The text of a generated instance of n items, with one change made to its JSON.
std::string instance_text(uint64_t n, const std::function<void(nlohmann::json&)>& change) {
  nlohmann::json instance = nlohmann::json::parse(write_challenge(generated(n, 50)));
  change(instance);
  // dump writes the members sorted by name, so these files also need a reader that does not depend
  // on their order.
  return instance.dump();
}

TEST(Cli, AnUnreadableOrMalformedInstanceIsNamedBeforeAnySolve) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Replaces one whole field of a three-item instance by the parsed JSON text. The captures by
  // reference are sound because instance_text calls the lambda before it returns.
  auto with = [](const char* field, const char* value) {
    return instance_text(3, [&](nlohmann::json& j) { j[field] = nlohmann::json::parse(value); });
  };
  // The numbers lie just outside their types: 4294967296 is 2^32 and 2147483648 is 2^31. Raising
  // num_items to 4 makes weights the field at fault, so the count is the measure and the lists are
  // held against it. In the broken text, the x after the 2 is the 18th character of the second
  // line.
  const Case cases[] = {
      {with("weights", "[1,2]"), "weights has 2 entries, expected 3\n"},
      {with("weights", "[1,2,3,4]"), "weights has 4 entries, expected 3\n"},
      {with("values", "[0]"), "values has 1 entry, expected 3\n"},
      {with("values", "[0,0,0,0]"), "values has 4 entries, expected 3\n"},
      {with("interaction_values", "[[0,1,2],[1,0,3]]"), "interaction_values has 2 rows, expected 3\n"},
      {with("interaction_values", "[[0,1,2],[1,0,3],[2,3,0],[]]"), "interaction_values has 4 rows, expected 3\n"},
      {with("interaction_values", "[[0,1,2],[1,0],[2,3,0]]"), "interaction_values[1] has 2 entries, expected 3\n"},
      {instance_text(20, [](nlohmann::json& j) { j["interaction_values"][17] = {0, 1, 2}; }),
       "interaction_values[17] has 3 entries, expected 20\n"},
      {with("num_items", "4"), "weights has 3 entries, expected 4\n"},
      {with("weights", "[1,-1,3]"), "invalid Challenge: weights[1] holds -1, not an unsigned 32-bit integer"},
      {with("values", "[0,0,4294967296]"), "invalid Challenge: values[2] holds 4294967296, not an unsigned 32-bit integer"},
      {with("interaction_values", "[[0,1,2],[1,0,3],[2147483648,3,0]]"),
       "invalid Challenge: interaction_values[2][0] holds 2147483648, not a signed 32-bit integer"},
      {with("max_weight", "1.5"), "invalid Challenge: max_weight holds 1.5, not an unsigned 32-bit integer"},
      {with("interaction_values", "{}"), "invalid Challenge: interaction_values is a JSON object, not a list of rows"},
      {R"({"seed": "00",)" "\n" R"( "weights": [1, 2x]})", "invalid Challenge: not JSON: parse error at line 2, column 18"},
      {"", "invalid Challenge: not JSON: parse error at line 1, column 1"},
      {"[]", "invalid Challenge: found a JSON array"},
  };
  for (const Case& c : cases) {
    // Made anew in each round under the same name, which works because the destructor removes the
    // file before the next round starts.
    TempFile file("malformed.json", c.text);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"solve", "--instance", file.path},
          std::vector<std::string>{"evaluate", "--instance", file.path, "--items", "0,1"}}) {
      // Both commands must give the same message, with the path in front. The items 0,1 are valid
      // for the instance, so evaluate has nothing else to complain about.
      expect_outcome({args, 1, "", "qkp: " + file.path + ": " + c.message}, run_qkp(args));
    }
  }

  std::string absent = temp_path("absent.json");
  // A directory can be opened for reading, but reading from it fails. It therefore reaches the
  // read error, where the absent file reaches the open error.
  std::string folder = testing::TempDir();
  const CommandLineCase unreadable[] = {
      {{"solve", "--instance", absent}, 1, "", "qkp: cannot open " + absent + ": No such file or directory\n"},
      {{"evaluate", "--instance", absent, "--items", "0"}, 1, "", "No such file or directory\n"},
      {{"solve", "--instance", folder}, 1, "", "qkp: cannot read " + folder + ": Is a directory\n"},
  };
  for (const CommandLineCase& c : unreadable) expect_outcome(c, run_qkp(c.args));
}

TEST(Cli, MinusZeroReadsAsZero) {
  TempFile file("minus_zero.json", instance_text(3, [](nlohmann::json& j) {
                  j["weights"] = nlohmann::json::parse("[-0, 1, 1]");
                  j["values"] = nlohmann::json::parse("[4, -0, 0]");
                  j["max_weight"] = nlohmann::json::parse("-0");
                }));
  // Item 0 weighs 0 and is worth 4, so it fits a capacity of 0 and gives 4; a single item has no
  // partner to add an interaction value. Item 1 weighs 1 and is refused.
  expect_outcome({{}, 0, "4\n", ""}, run_qkp({"evaluate", "--instance", file.path, "--items", "0"}));
  expect_outcome({{}, 1, "", "Total weight (1) exceeded max weight (0)\n"},
                 run_qkp({"evaluate", "--instance", file.path, "--items", "1"}));
}

TEST(Cli, ReadsTheInstanceFromAPipe) {
  const std::vector<std::string> track = {"--seed", kSeed, "--items", "30", "--capacity-percent", "40"};
  std::vector<std::string> generate = {"generate"};
  generate.insert(generate.end(), track.begin(), track.end());
  std::vector<std::string> solve = {"solve"};
  solve.insert(solve.end(), track.begin(), track.end());

  // The instance name "-" stands for standard input. The status checked is that of the solve, the
  // last command in the pipeline.
  Outcome piped = run_shell(qkp_command(generate) + " | " + qkp_command({"solve", "--instance", "-"}));
  ASSERT_EQ(piped.status, 0) << piped.err;
  Outcome direct = run_qkp(solve);
  ASSERT_EQ(direct.status, 0) << direct.err;
  nlohmann::json from_pipe = nlohmann::json::parse(piped.out);
  nlohmann::json generated_here = nlohmann::json::parse(direct.out);
  for (const char* key : {"items", "value", "weight", "max_weight", "fuel_used", "signature"}) {
    EXPECT_EQ(from_pipe[key], generated_here[key]) << key;
  }

  Solution solution;
  // The items are pushed as 4, 9 and passed to the program as 9,4, so the value must not depend on
  // the order.
  for (uint64_t item : {4, 9}) solution.items.push(item);
  std::string value = std::to_string(*generated(30, 40).evaluate_total_value(solution).value);
  Outcome evaluated = run_shell(qkp_command(generate) + " | " +
                                qkp_command({"evaluate", "--instance", "-", "--items", "9,4"}));
  expect_outcome({{"evaluate from a pipe"}, 0, value + "\n", ""}, evaluated);
}

// Weights whose sum passes 2^32: the evaluator (and the module) sum them with wrapping,
// and so does the weight that solve prints.
TEST(Cli, SolveAndEvaluateAgreeOnAnInstanceWhoseWeightsWrap) {
  TempFile file("wrap.json", "{\"seed\":\"" + std::string(64, '0') +
                                 "\",\"num_items\":3,\"weights\":[4294967295,1,1],\"values\":[5,3,2],"
                                 "\"interaction_values\":[[0,1,1],[1,0,1],[1,1,0]],\"max_weight\":1}");
  Outcome solved = run_qkp({"solve", "--instance", file.path});
  ASSERT_EQ(solved.status, 0) << solved.err;
  nlohmann::json printed = nlohmann::json::parse(solved.out);
  // The same weights as in the file, added in 32 bits so that the sum wraps as the evaluator's
  // does: 4294967295 + 1 gives 0, and one more gives 1, which meets the capacity of 1.
  const uint32_t weights[] = {4294967295u, 1, 1};
  uint32_t weight = 0;
  std::string items;
  for (uint64_t item : printed["items"].get<std::vector<uint64_t>>()) {
    weight += weights[item];
    items += (items.empty() ? "" : ",") + std::to_string(item);
  }
  // Read as 64 bits on purpose: a printed 4294967297 would be cut to 1 by a 32-bit read and pass
  // unnoticed.
  EXPECT_EQ(printed["weight"].get<uint64_t>(), weight);
  EXPECT_LE(printed["weight"].get<uint64_t>(), printed["max_weight"].get<uint64_t>());

  Outcome evaluated = run_qkp({"evaluate", "--instance", file.path, "--items", items});
  ASSERT_EQ(evaluated.status, 0) << evaluated.err;
  EXPECT_EQ(evaluated.out, printed["value"].dump() + "\n");
  // All three items weigh 4294967297, which wraps to 1: the evaluator accepts them.
  expect_outcome({{}, 0, "13\n", ""}, run_qkp({"evaluate", "--instance", file.path, "--items", "2,0,1"}));
}

TEST(Cli, AFailedWriteToStandardOutputEndsWithAMessage) {
  TempFile file("instance.json", write_challenge(generated(10, 50)));
  const std::vector<std::vector<std::string>> commands = {
      {"generate", "--items", "10", "--capacity-percent", "50"},
      {"solve", "--instance", file.path},
      {"evaluate", "--instance", file.path, "--items", "1,2"},
      {"help"},
      {"help", "generate"},
      {"solve", "--help"},
      {"--help"},
  };
  for (const auto& args : commands) {
    // Output is buffered, so a short text may fail only when it is flushed at the end; the program
    // has to check that step too. The redirection touches standard output alone, so the message
    // still reaches the error file.
    Outcome result = run_shell(qkp_command(args) + " >/dev/full");
    EXPECT_EQ(result.status, 1) << args[0] << "\n" << result.err;
    EXPECT_NE(result.err.find("qkp: cannot write to standard output: No space left on device\n"),
              std::string::npos)
        << args[0] << "\n" << result.err;
  }
}

TEST(Cli, AnExhaustedFuelBudgetIsNamedOnStandardError) {
  // A budget of 0 is a valid value that runs out at once, unlike -5, which is a usage error.
  Outcome result = run_qkp({"solve", "--items", "20", "--capacity-percent", "50", "--fuel", "0"});
  if (!QKP_METERED) {  // an unmetered module spends no fuel
    EXPECT_EQ(result.status, 0) << result.err;
    return;
  }
  EXPECT_EQ(result.status, 87);
  // The module's own line, as it prints it, and nothing else.
  std::string signature = "\nRuntime signature: ";
  // This and the next assertion must stop the test: substr throws when the start lies past the
  // end, and back() needs a character to read.
  ASSERT_EQ(result.out.rfind(signature, 0), 0u) << result.out;
  std::string digits = result.out.substr(signature.size());
  ASSERT_FALSE(digits.empty());
  EXPECT_EQ(digits.back(), '\n');
  digits.pop_back();
  // The check for emptiness is needed because all_of is true for an empty range, so a signature
  // with no digits would pass.
  EXPECT_TRUE(!digits.empty() && std::all_of(digits.begin(), digits.end(), ::isdigit)) << result.out;
  EXPECT_EQ(result.err,
            "qkp: the fuel budget of 0 ran out; the module printed its runtime signature and ended "
            "the solve with status 87\n");
}

// The memory for the command when the process may use at most about 2 GB: a limit on the
// address space, or under AddressSanitizer (which reserves far more address space for
// itself) its largest allocation.
std::string with_memory_limit(const std::string& command) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  // The settings are added to those already in the environment, which the shell expands inside the
  // double quotes. allocator_may_return_null makes a refused request return null instead of ending
  // the process, so the program's own handling of the failure is reached.
  return "ASAN_OPTIONS=\"$ASAN_OPTIONS:allocator_may_return_null=1:max_allocation_size_mb=2000\" " +
         command;
#endif
#endif
  // ulimit counts in units of 1024 bytes, so this is about 2.05 GB. With && the command does not
  // run at all if the limit cannot be set.
  return "ulimit -v 2000000 && " + command;
}

// Weights in the tens of millions make the dynamic programme's table (items of the capacity
// band x capacity bytes) far larger than memory; the module hands the failed allocation to
// the host, and qkp says so in one line.
TEST(Cli, AnAllocationFailureInTheModuleNamesTheSizeAndTheUsualCause) {
  TempFile file("heavy.json", instance_text(200, [](nlohmann::json& j) {
                  uint64_t total = 0;
                  for (uint64_t i = 0; i < 200; ++i) {
                    // The weights run from 20000000 to 20199000 and add up to 4019900000, still
                    // below 2^32, so no wrapping disturbs the case. Half of that, 2009950000,
                    // becomes the capacity.
                    j["weights"][i] = 20000000 + 1000 * i;
                    total += 20000000 + 1000 * i;
                  }
                  j["max_weight"] = total / 2;
                }));
  Outcome result = run_shell(with_memory_limit(qkp_command({"solve", "--instance", file.path})));
  // AddressSanitizer warns of the allocation it refuses, in a line of its own ("==pid==...").
  std::string err;
  // getline drops the line end, so it is put back for each line kept. The count at the end of the
  // test then sees exactly one newline if the program wrote a single line.
  std::istringstream lines(result.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("==", 0) != 0) err += line + "\n";
  }
  result.err = err;
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("qkp: out of memory: the module's request for ", 0), 0u) << result.err;
  EXPECT_NE(result.err.find(" bytes ("), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("large weights are the usual cause"), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

}  // namespace
