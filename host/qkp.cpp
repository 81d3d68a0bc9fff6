// qkp: the command-line host of the solver module. It generates or reads an instance,
// solves it through the module's entry_point, checks the saved selection, and prints
// the result with the module's fuel, signature and memory counters.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/harness.h"
#include "qor-challenges/src/knapsack/mod.h"
#include "qor-challenges/src/knapsack/serialized_forms_host.h"

namespace {

using qor_challenges::knapsack::Challenge;
using qor_challenges::knapsack::FormError;
using qor_challenges::knapsack::Result;
using qor_challenges::knapsack::Solution;
using qor_challenges::knapsack::Track;

// solve hands a Challenge to the module as a QkpChallenge through a pointer cast, so a field added
// on one side alone must stop the build. Only the sizes are compared here; the order and types of
// the fields have to be kept in step by hand.
static_assert(sizeof(Challenge) == sizeof(QkpChallenge) && sizeof(Solution) == sizeof(QkpSolution));

// Goes to stdout for --help and to stderr after a usage error. The options named here must agree
// with the lists of allowed flags in run, which decide what is accepted.
constexpr const char* kUsage = R"(usage: qkp <command> [options]

commands:
  solve      solve an instance with the module and print the result as one JSON object
  generate   print a generated instance as Challenge JSON
  evaluate   check a selection against an instance and print its total value
  help       print the module's help text

the instance (solve, generate, evaluate):
  --seed HEX               64 hex digits, byte 0 first (default: all zero)
  --items N                number of items to generate (solve, generate)
  --capacity-percent P     capacity as a percentage of the total weight (solve, generate)
  --track TEXT             num_items=N,capacity_percent=P, in place of the two flags above
  --instance FILE          read the instance from a Challenge JSON file (solve, evaluate)

solve and help:
  --module PATH            the module to load (default: libqkp_module.so beside qkp)
solve:
  --hyperparameters JSON   hyperparameter text handed to the module
  --fuel N                 fuel budget (default: the largest, 9223372036854775807)

evaluate (one of):
  --items I,J,...          the selection: item indices separated by commas
  --solution TEXT          the selection as a Solution (base64 of zlib-compressed JSON)
)";

// A type of its own so that main can tell a wrong command line (usage text, exit code 2) from a
// failure while working (exit code 1).
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Options = std::map<std::string, std::string>;

// Reads flag and value pairs from argv[2] on, since argv[0] is the program and argv[1] the
// command. Each flag takes exactly one value, and that value is taken as it stands, even when it
// begins with "--": "--module --fuel" makes "--fuel" the module path.
Options parse_options(int argc, char** argv, const std::vector<std::string>& allowed,
                      const std::string& command) {
  Options options;
  for (int k = 2; k < argc; ++k) {
    std::string flag = argv[k];
    if (std::find(allowed.begin(), allowed.end(), flag) == allowed.end()) {
      if (flag.rfind("--", 0) == 0) throw UsageError(command + " takes no option " + flag);
      throw UsageError("unexpected argument \"" + flag + "\"");
    }
    // For "qkp solve --seed", argc is 3 and k is 2, so there is no argument left to serve as the
    // value.
    if (k + 1 >= argc) throw UsageError(flag + " needs a value");
    // The increment steps over the value, so the loop goes on at the next flag. emplace leaves an
    // existing entry alone and reports false, which is how a repeated flag is noticed.
    if (!options.emplace(flag, argv[++k]).second) throw UsageError(flag + " is given twice");
  }
  return options;
}

// An absent flag gives nullopt and a flag with an empty value gives an empty string. Callers
// depend on the difference: an empty --items selects nothing, while a missing one is an error in
// evaluate.
std::optional<std::string> option(const Options& options, const std::string& flag) {
  auto found = options.find(flag);
  if (found == options.end()) return std::nullopt;
  return found->second;
}

// Accepts plain decimal digits from 0 to max and nothing else.
template <class T>
T parse_number(const std::string& flag, const std::string& text, T max) {
  // strtoull would skip leading spaces and accept a sign, turning "-1" into the largest value, so
  // the characters are checked first. Twenty digits are enough for the largest 64-bit number,
  // 18446744073709551615.
  bool digits = !text.empty() && text.size() <= 20 &&
                std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  unsigned long long value = 0;
  if (digits) {
    errno = 0;
    value = std::strtoull(text.c_str(), nullptr, 10);
  }
  // Twenty digits can still overflow: 99999999999999999999 sets ERANGE. A smaller number may
  // exceed max, as 4294967296 does for a uint32_t. errno is looked at only after strtoull has run.
  if (!digits || errno == ERANGE || value > static_cast<unsigned long long>(max)) {
    throw UsageError(flag + " needs a whole number from 0 to " + std::to_string(max) + ", not \"" +
                     text + "\"");
  }
  return static_cast<T>(value);
}

// The instance of the options: read from --instance, or generated from the seed and the
// track (--items and --capacity-percent, or --track).
Challenge instance_of(const Options& options, bool item_count_flags) {
  auto instance = option(options, "--instance");
  auto seed_text = option(options, "--seed");
  auto track_text = option(options, "--track");
  // In evaluate --items holds the selected indices, not a count, so it must not be taken for a
  // generation option there.
  auto items = item_count_flags ? option(options, "--items") : std::nullopt;
  auto percent = option(options, "--capacity-percent");
  // Tests presence, not content. A seed alone counts too, so it is refused beside --instance
  // instead of being silently ignored.
  bool generation = seed_text || track_text || items || percent;
  if (instance) {
    if (generation) throw UsageError("--instance cannot be combined with the generation options");
    std::ifstream file(*instance, std::ios::binary);
    if (!file) throw UsageError("cannot read the instance file " + *instance);
    std::stringstream text;
    text << file.rdbuf();
    return qor_challenges::knapsack::read_challenge(text.str());
  }
  Track track{};
  if (track_text) {
    if (items || percent) throw UsageError("--track cannot be combined with --items or --capacity-percent");
    // A malformed track is a mistake on the command line, so it is rethrown as a UsageError and
    // ends with the usage text.
    try {
      track = qor_challenges::knapsack::read_track(*track_text);
    } catch (const FormError& error) {
      throw UsageError(std::string("--track: ") + error.what());
    }
  } else if (items && percent) {
    track.num_items = parse_number<uint64_t>("--items", *items, UINT64_MAX);
    track.capacity_percent = parse_number<uint32_t>("--capacity-percent", *percent, UINT32_MAX);
  } else {
    // Also reached when just one of --items and --capacity-percent is given, since neither has a
    // default.
    throw UsageError(item_count_flags
                         ? "an instance needs --instance FILE, or --items N and --capacity-percent P"
                         : "an instance needs --instance FILE or --track TEXT");
  }
  uint8_t seed[32] = {};
  if (seed_text && !qor_challenges::knapsack::read_seed_hex(*seed_text, seed)) {
    throw UsageError("--seed needs 64 hex digits, not \"" + *seed_text + "\"");
  }
  Result<Challenge> generated = Challenge::generate_instance(seed, track);
  return std::move(*generated.value);
}

std::string message_of(const qor_challenges::knapsack::Error& error) {
  return std::string(error.message.data(), error.message.size());
}

// The options that shape the instance and the fuel are read before the module is loaded, so a
// mistake in them is reported first. Returns 0 only when the module saved a selection and the
// host's own evaluation accepted it.
int solve(const Options& options) {
  Challenge challenge = instance_of(options, true);
  int64_t budget = INT64_MAX;
  if (auto fuel = option(options, "--fuel")) budget = parse_number<int64_t>("--fuel", *fuel, INT64_MAX);
  auto hyperparameters = option(options, "--hyperparameters");
  qkp_host::Module module =
      qkp_host::load_module(option(options, "--module").value_or(qkp_host::default_module_path()));

  // Stays empty until the module calls the save function, which keeps "nothing saved" apart from
  // "saved an empty selection".
  std::optional<std::vector<uint64_t>> saved;
  qkp_host::SaveFunction save = qkp_host::make_save_function([&](const QkpSolution& solution) {
    const auto* items = static_cast<const uint64_t*>(solution.items.data);
    // The solution belongs to the module and is valid only during this call, so the indices are
    // copied out here.
    saved.emplace(items, items + solution.items.length);
    return QkpErrorHandle{nullptr};
  });
  // An empty --hyperparameters value is still passed as text; only a missing flag gives the "no
  // text" record. The module releases the buffer, so it is not freed here.
  QkpText text = hyperparameters ? qkp_host::make_text(*hyperparameters) : qkp_host::no_text();

  *module.fuel_remaining = budget;
  auto start = std::chrono::steady_clock::now();
  QkpErrorHandle error = module.entry_point(reinterpret_cast<const QkpChallenge*>(&challenge),
                                            save.as_argument(), &text);
  auto wall = std::chrono::steady_clock::now() - start;
  // The module counts the budget down: a budget of 1000 with 400 remaining means 600 used. When a
  // commit takes the word below 0 the module ends the process with code 87, and control does not
  // get here.
  int64_t fuel_used = budget - *module.fuel_remaining;

  if (error != nullptr) {
    std::fprintf(stderr, "qkp: the module returned an error: %s\n",
                 qkp_host::error_message(error).c_str());
    // The receiver of a non-null handle has to release it, and only after the message has been
    // read from it.
    error->release(error);
    return 1;
  }
  if (!saved) {
    std::fprintf(stderr, "qkp: the module returned without saving a solution\n");
    return 1;
  }
  // The selection is rebuilt as the host's own type and evaluated against the instance, so the
  // printed value does not come from the module.
  Solution solution;
  for (uint64_t item : *saved) solution.items.push(item);
  Result<uint32_t> value = challenge.evaluate_total_value(solution);
  if (!value.ok()) {
    std::fprintf(stderr, "qkp: the saved selection is rejected: %s\n", message_of(value.error).c_str());
    return 1;
  }
  // Comes after the evaluation, so the module's selection is checked in the order it was saved;
  // only the output is sorted.
  std::sort(saved->begin(), saved->end());
  // 64 bits wide, because a sum of 32-bit weights can exceed 32 bits.
  uint64_t weight = 0;
  for (uint64_t item : *saved) weight += challenge.weights[item];

  // ordered_json prints the keys in the order they are added; the plain json type would sort them
  // by name.
  nlohmann::ordered_json result;
  result["items"] = *saved;
  result["value"] = *value.value;
  result["weight"] = weight;
  result["max_weight"] = challenge.max_weight;
  result["fuel_used"] = fuel_used;
  result["signature"] = *module.runtime_signature;
  result["curr_memory_usage"] = *module.curr_memory_usage;
  result["total_memory_usage"] = *module.total_memory_usage;
  result["max_memory_usage"] = *module.max_memory_usage;
  // Whole microseconds are taken first, so the result has at most three decimals in effect:
  // 1234567 ns become 1234 us and print as 1.234.
  result["wall_time_ms"] =
      static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(wall).count()) / 1000.0;
  std::printf("%s\n", result.dump().c_str());
  return 0;
}

int generate(const Options& options) {
  Challenge challenge = instance_of(options, true);
  std::string text = qor_challenges::knapsack::write_challenge(challenge);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

Solution selection_of(const Options& options) {
  auto items = option(options, "--items");
  auto solution_text = option(options, "--solution");
  // Equal when both flags are present or both are missing; exactly one is required.
  if (items.has_value() == solution_text.has_value()) {
    throw UsageError("evaluate needs the selection as --items I,J,... or as --solution TEXT");
  }
  if (solution_text) {
    try {
      return qor_challenges::knapsack::read_solution(*solution_text);
    } catch (const FormError& error) {
      throw UsageError(std::string("--solution: ") + error.what());
    }
  }
  Solution solution;
  size_t begin = 0;
  // For "4,17" the first round finds the comma at 1, pushes 4 and sets begin to 2; the second
  // finds no comma, pushes 17 and stops. An empty text skips the loop and gives an empty
  // selection. A trailing comma leaves an empty last index, which parse_number refuses.
  while (!items->empty()) {
    size_t comma = items->find(',', begin);
    std::string index = items->substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
    solution.items.push(parse_number<uint64_t>("--items", index, UINT64_MAX));
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  return solution;
}

// A rejected selection is an ordinary outcome here: the reason goes to stderr, stdout stays empty
// and the exit code is 1.
int evaluate(const Options& options) {
  Solution solution = selection_of(options);
  Challenge challenge = instance_of(options, false);
  Result<uint32_t> value = challenge.evaluate_total_value(solution);
  if (!value.ok()) {
    std::fprintf(stderr, "%s\n", message_of(value.error).c_str());
    return 1;
  }
  std::printf("%u\n", *value.value);
  return 0;
}

int help(const Options& options) {
  qkp_host::Module module =
      qkp_host::load_module(option(options, "--module").value_or(qkp_host::default_module_path()));
  module.help();
  std::fflush(stdout);
  return 0;
}

// Serves __host_alloc_error, which must not return to the module, so it ends the process instead
// of returning.
[[noreturn]] void out_of_memory(size_t size, size_t align) {
  std::fprintf(stderr, "qkp: out of memory: an allocation of %zu bytes (alignment %zu) failed\n",
               size, align);
  std::exit(1);
}

int run(int argc, char** argv) {
  if (argc < 2) throw UsageError("no command given");
  std::string command = argv[1];
  // Prints the host's usage without loading a module, unlike the help command, whose text comes
  // from the module. Further arguments are ignored.
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::vector<std::string> instance_flags = {"--seed", "--items", "--capacity-percent",
                                                   "--track"};
  if (command == "solve") {
    std::vector<std::string> allowed = instance_flags;
    allowed.insert(allowed.end(), {"--instance", "--module", "--hyperparameters", "--fuel"});
    return solve(parse_options(argc, argv, allowed, command));
  }
  if (command == "generate") return generate(parse_options(argc, argv, instance_flags, command));
  // Has a list of its own: --capacity-percent is left out because --items means the selection
  // here, so an instance can be generated only through --track.
  if (command == "evaluate") {
    return evaluate(parse_options(
        argc, argv, {"--seed", "--track", "--instance", "--items", "--solution"}, command));
  }
  if (command == "help") return help(parse_options(argc, argv, {"--module"}, command));
  throw UsageError("unknown command \"" + command + "\"");
}

}  // namespace

int main(int argc, char** argv) {
  // Installed before any command runs, so that it is in place when a module is loaded and called.
  qkp_host::set_alloc_error_handler(out_of_memory);
  try {
    return run(argc, argv);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "qkp: %s\n\n%s", error.what(), kUsage);
    return 2;
  } catch (const qkp::Fault&) {
    std::fprintf(stderr, "qkp: stopped by the internal fault reported above\n");
    return 1;
  } catch (const std::exception& error) {
    // Must stay below the UsageError handler: UsageError derives from std::exception through
    // std::runtime_error, and would end here without the usage text if this came first.
    std::fprintf(stderr, "qkp: %s\n", error.what());
    return 1;
  }
}
