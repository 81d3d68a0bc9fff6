// qkp: the command-line host of the solver module. It generates or reads an instance,
// solves it through the module's entry_point, checks the saved selection, and prints
// the result with the module's fuel, signature and memory counters.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/harness.h"
#include "host/qkp_io.h"
#include "qor-challenges/src/knapsack/mod.h"
#include "qor-challenges/src/knapsack/serialized_forms_host.h"

namespace {

using qkp_cli::Failure;
using qor_challenges::knapsack::Challenge;
using qor_challenges::knapsack::FormError;
using qor_challenges::knapsack::Result;
using qor_challenges::knapsack::Solution;
using qor_challenges::knapsack::Track;

// solve passes a Challenge to entry_point through a reinterpret_cast, and the module reads it as a
// QkpChallenge. The build stops here if the sizes drift apart; a change to the fields of either
// record must still be carried over to the other.
static_assert(sizeof(Challenge) == sizeof(QkpChallenge) && sizeof(Solution) == sizeof(QkpSolution));

// ---- The command line -----------------------------------------------------------------

// A mistake on the command line: status 2, with the usage of the command it was made in.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Shared by the footers of qkp and its commands. The numbers must agree with what main returns and
// with the exit in out_of_memory.
constexpr const char* kExitStatus =
    "exit status:\n"
    "  0   success\n"
    "  1   a failure: unreadable or malformed input, a selection the evaluator rejects,\n"
    "      an error from the module, a failed write, memory that ran out\n"
    "  2   a usage error\n";
// Kept apart from kExitStatus because only solve runs entry_point; it is added to the footers of
// qkp and solve alone. The status itself comes from the module, not from a return in main.
constexpr const char* kFuelStatus =
    "  87  the fuel budget ran out: the module printed its runtime signature on standard\n"
    "      output and ended the process\n";

constexpr const char* kInstanceSources =
    "The instance is read from --instance, or generated from --seed and --items with\n"
    "--capacity-percent, or from --seed and --track.\n\n";

// Describes the keys that solve writes into its JSON object, in the same order, so a key added or
// renamed there has to be changed here too.
constexpr const char* kSolveOutput =
    "Output, one JSON object on one line:\n"
    "  items                 the selected item indices, ascending\n"
    "  value                 their total value, as the instance's evaluator computes it\n"
    "  weight                their total weight, summed in 32 bits with wrapping as the\n"
    "                        evaluator sums it\n"
    "  max_weight            the instance's capacity\n"
    "  fuel_used             the fuel the solve took from the budget\n"
    "  signature             the module's runtime signature after the solve\n"
    "  curr_memory_usage, total_memory_usage, max_memory_usage\n"
    "                        the module's memory counters after the solve, in bytes\n"
    "  wall_time_ms          the time entry_point took, in milliseconds\n\n";

// The values of one command's options by flag, each as often as it was given.
using Values = std::map<std::string, std::vector<std::string>>;

// Holds the parser together with the storage it writes into. The options are bound by reference to
// vectors inside values and to help_topic, so the object has to outlive parsing and stay in one
// place. std::map keeps references to its entries valid as further options are added, which a
// vector of entries would not.
struct CommandLine {
  CLI::App app{"qkp: generates, solves and evaluates quadratic knapsack instances with the solver "
               "module.",
               "qkp"};
  // Kept here as well as in app, so that help_of and usage_of can ask it for single parts of the
  // help.
  std::shared_ptr<CLI::Formatter> formatter = std::make_shared<CLI::Formatter>();
  CLI::App* solve = nullptr;
  CLI::App* generate = nullptr;
  CLI::App* evaluate = nullptr;
  CLI::App* help = nullptr;
  // One entry for each command, holding every flag added through add_option, whether or not the
  // user gave it.
  std::map<const CLI::App*, Values> values;
  std::string help_topic;

  CommandLine();
  // The command found by parsing, or null when there was none. Before or during a failed parse it
  // may be null, so callers on the error path test it.
  CLI::App* selected() const {
    auto commands = app.get_subcommands();
    return commands.empty() ? nullptr : commands.front();
  }
  // The order here is the order in which extra_argument_message looks for the owner of a misplaced
  // option.
  std::vector<CLI::App*> commands() const { return {solve, generate, evaluate, help}; }
};

// An option that takes one value. It may be given without one, or more than once; both
// are caught after parsing, with messages of their own.
void add_option(CommandLine& line, CLI::App* command, const char* flag, const char* value_name,
                const std::string& description) {
  // Indexing the map creates an empty vector for the flag, which is how takes_option later knows
  // that the command has it. A value count of zero or one and the policy of keeping all values let
  // faulty input through the parser, so that check_values can report it.
  command->add_option(flag, line.values[command][flag], description)
      ->type_name(value_name)
      ->expected(0, 1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// Adds the options that describe an instance. evaluate passes false for item_count because its own
// --items is the selection, and the parser refuses a second option of the same name on one
// command. generate passes false for file, since it only makes instances.
void add_instance_options(CommandLine& line, CLI::App* command, bool item_count, bool file) {
  if (file) {
    add_option(line, command, "--instance", "FILE",
               "read the instance from a JSON file ('-': standard input)");
  }
  add_option(line, command, "--seed", "HEX",
             "generation seed: 64 hex digits, byte 0 first (default: all zero)");
  if (item_count) {
    add_option(line, command, "--items", "N", "generate an instance of N items");
    add_option(line, command, "--capacity-percent", "P",
               "its capacity as a percentage of the total weight");
  }
  add_option(line, command, "--track", "TEXT",
             item_count ? "num_items=N,capacity_percent=P in place of the two above"
                        : "generate an instance of num_items=N,capacity_percent=P");
}

const char* const kModuleHelp =
    "module to load (default: $QKP_MODULE or libqkp_module.so beside qkp)";

CommandLine::CommandLine() {
  formatter->label("SUBCOMMAND", "COMMAND");
  formatter->column_width(26);
  app.formatter(formatter);  // the commands take both over from qkp when they are added
  app.set_help_flag("-h,--help", "print this help and exit");
  // Exactly one command must be given. Its absence raises a RequiredError, which
  // parse_error_message turns into qkp's own wording, and its presence is what lets main use
  // selected() without a test after parsing.
  app.require_subcommand(1);
  app.footer(std::string("Run 'qkp COMMAND --help' or 'qkp help COMMAND' for the options of a "
                         "command.\n\n") +
             kExitStatus + kFuelStatus);

  solve = app.add_subcommand(
      "solve", "solve an instance with the module and print the result as JSON");
  add_instance_options(*this, solve, true, true);
  add_option(*this, solve, "--module", "PATH", kModuleHelp);
  add_option(*this, solve, "--hyperparameters", "JSON", "hyperparameter text handed to the module");
  add_option(*this, solve, "--fuel", "N", "fuel budget (default: the largest, 9223372036854775807)");
  solve->footer(std::string(kInstanceSources) + kSolveOutput + kExitStatus + kFuelStatus);

  generate = app.add_subcommand("generate", "print a generated instance as JSON");
  add_instance_options(*this, generate, true, false);
  generate->footer(
      std::string("The instance is generated from --seed and --items with --capacity-percent, or "
                  "from\n--seed and --track.\n\n") +
      kExitStatus);

  evaluate = app.add_subcommand(
      "evaluate", "check a selection against an instance and print its value");
  add_instance_options(*this, evaluate, false, true);
  add_option(*this, evaluate, "--items", "I,J,...", "the selection: item indices separated by commas");
  add_option(*this, evaluate, "--solution", "TEXT",
             "the selection as a Solution (base64 of zlib-compressed JSON)");
  evaluate->footer(
      "The instance is read from --instance, or generated from --seed and --track.\n"
      "A rejected selection prints the evaluator's message on standard error (status 1).\n\n" +
      std::string(kExitStatus));

  help = app.add_subcommand(
      "help", "print the module's help text and this list of commands");
  add_option(*this, help, "--module", "PATH", kModuleHelp);
  // Bound straight to help_topic and not stored in values, so check_values does not see it; an
  // empty string means that no topic was given.
  help->add_option("COMMAND", help_topic, "the command whose options to print")->type_name("");
  // Has to come after all four commands are created, since commands() reads the pointers set
  // above.
  for (CLI::App* command : commands()) command->group("Commands");
  help->footer(kExitStatus);
}

std::string name_of(const CommandLine& line, const CLI::App* command) {
  return command == &line.app ? "qkp" : "qkp " + command->get_name();
}

// What --help prints: the description, the usage and options, and the notes.
std::string help_of(const CommandLine& line, const CLI::App* command) {
  return line.formatter->make_help(command, name_of(line, command), CLI::AppFormatMode::Normal);
}

// The usage of one command (or of qkp itself): its usage line and options, without the
// notes that --help adds.
std::string usage_of(const CommandLine& line, const CLI::App* command) {
  const CLI::Formatter& format = *line.formatter;
  std::string name = name_of(line, command);
  return format.make_usage(command, name) + format.make_positionals(command) +
         format.make_groups(command, CLI::AppFormatMode::Normal) +
         format.make_subcommands(command, CLI::AppFormatMode::Normal) + "\nRun '" + name +
         " --help' for more.\n";
}

// True for an option the command declares, even if the user did not give it. The lookup with at()
// relies on each command having at least one option added through add_option.
bool takes_option(const CommandLine& line, const CLI::App* command, const std::string& flag) {
  const Values& values = line.values.at(command);
  return values.find(flag) != values.end();
}

// The message for an argument that no command took: the first such argument.
std::string extra_argument_message(const CommandLine& line) {
  // Arguments left over after the command are looked at first. If there are none, the stray
  // argument can still stand before the command, so control goes on to qkp's own leftovers even
  // when a command was selected.
  if (const CLI::App* command = line.selected(); command != nullptr && !command->remaining().empty()) {
    std::string argument = command->remaining().front();
    const std::string& name = command->get_name();
    // A lone "-" is treated as a plain argument, not as an option.
    if (argument.size() < 2 || argument[0] != '-') {
      return name + " takes no argument \"" + argument + "\"";
    }
    // Drops an attached value, so "--fuel=5" is looked up as "--fuel". Without an equals sign,
    // find gives npos and the whole argument is kept.
    std::string flag = argument.substr(0, argument.find('='));
    // Points a misplaced option to its owner: "qkp generate --fuel 5" yields "generate takes no
    // option --fuel (it is an option of solve)".
    for (const CLI::App* other : line.commands()) {
      if (other != command && takes_option(line, other, flag)) {
        return name + " takes no option " + flag + " (it is an option of " + other->get_name() + ")";
      }
    }
    return name + " has no option " + flag;
  }
  std::vector<std::string> remaining = line.app.remaining();
  if (remaining.empty()) return "no command given";
  const std::string& first = remaining.front();
  // Reached for input such as "qkp --seed 00 solve", where qkp itself has no such option.
  if (first.size() >= 2 && first[0] == '-') {
    std::string flag = first.substr(0, first.find('='));
    return flag + " stands before the command; options follow the command they belong to";
  }
  return "unknown command \"" + first + "\"";
}

std::string parse_error_message(const CommandLine& line, const CLI::ParseError& error) {
  // These two kinds mean a leftover argument or a missing command, which extra_argument_message
  // can explain with the names of the commands. Other parse errors keep the library's text.
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr ||
      dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    return extra_argument_message(line);
  }
  return error.what();
}

// Each option given at most once and with a value. A value that is itself one of the
// command's options means that the value was left out ("--items --capacity-percent 50").
void check_values(const CommandLine& line, const CLI::App* command) {
  for (const auto& [flag, given] : line.values.at(command)) {
    if (given.size() > 1) throw UsageError(flag + " is given twice");
    // An empty list is what option() reads as "not given", so there is nothing to check.
    if (given.empty()) continue;
    const std::string& value = given.front();
    std::string value_flag = value.substr(0, value.find('='));
    // Only a value that names an option of this same command counts as a missing value. A lone "-"
    // for standard input, or hyperparameter text that begins with a brace, passes.
    if (value.empty() || (value.rfind("--", 0) == 0 && takes_option(line, command, value_flag))) {
      throw UsageError(flag + " needs a value");
    }
  }
}

// Gives nullopt both for a flag that was not given and for one the command does not have.
// instance_of relies on this when it asks for --capacity-percent on behalf of evaluate. Only the
// first value is returned, as check_values has already refused repeats.
std::optional<std::string> option(const Values& values, const std::string& flag) {
  auto found = values.find(flag);
  if (found == values.end() || found->second.empty()) return std::nullopt;
  return found->second.front();
}

template <class T>
T parse_number(const std::string& flag, const std::string& text, T max) {
  // strtoull would accept leading spaces and a sign, and would turn "-1" into the largest value,
  // so the text must consist of digits alone. Twenty characters are enough for the largest 64-bit
  // number, 18446744073709551615.
  bool digits = !text.empty() && text.size() <= 20 &&
                std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  unsigned long long value = 0;
  if (digits) {
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    value = std::strtoull(text.c_str(), nullptr, 10);
  }
  // Twenty nines pass the digit test but overflow and set ERANGE. For a 32-bit maximum, 4294967296
  // converts without trouble and is refused by the comparison, before the cast below could cut it
  // to 0.
  if (!digits || errno == ERANGE || value > static_cast<unsigned long long>(max)) {
    throw UsageError(flag + " needs a whole number from 0 to " + std::to_string(max) + ", not \"" +
                     text + "\"");
  }
  return static_cast<T>(value);
}

// ---- Instances and selections -----------------------------------------------------------

// The instance in a Challenge JSON file, checked against its own num_items.
Challenge read_instance(const std::string& path) {
  std::string name = qkp_cli::input_name(path);
  Challenge challenge;
  try {
    challenge = qor_challenges::knapsack::read_challenge(qkp_cli::read_input(path));
  } catch (const FormError& error) {
    // A malformed file becomes a Failure, prefixed with the input's name, and so ends with status
    // 1. Mistakes in the arguments themselves throw UsageError and end with status 2.
    throw Failure(name + ": " + error.what());
  }
  // The file can parse and still disagree with itself, so the shape is checked before any command
  // uses the instance.
  std::string shape_error = qor_challenges::knapsack::challenge_shape_error(challenge);
  if (!shape_error.empty()) throw Failure(name + ": " + shape_error);
  return challenge;
}

// The instance of a command: read from --instance (solve, evaluate), or generated from
// the seed and the track (--items and --capacity-percent, or --track; evaluate has only
// --track, since its --items is the selection).
Challenge instance_of(const Values& values, const std::string& command) {
  const bool item_count_flags = command != "evaluate";
  auto instance = option(values, "--instance");
  auto seed_text = option(values, "--seed");
  auto track_text = option(values, "--track");
  // For evaluate this stays empty even when --items was given. Otherwise its list of indices would
  // be parsed as an item count and would clash with --instance.
  auto items = item_count_flags ? option(values, "--items") : std::nullopt;
  auto percent = option(values, "--capacity-percent");
  if (instance) {
    const std::pair<const char*, bool> generation_flags[] = {
        {"--seed", seed_text.has_value()},
        {"--track", track_text.has_value()},
        {"--items", items.has_value()},
        {"--capacity-percent", percent.has_value()}};
    // The first given flag in the order of the table is the one named in the message.
    for (const auto& [flag, given] : generation_flags) {
      if (given) throw UsageError(std::string("--instance cannot be combined with ") + flag);
    }
    return read_instance(*instance);
  }
  Track track{};
  if (track_text) {
    if (items) throw UsageError("--track cannot be combined with --items");
    if (percent) throw UsageError("--track cannot be combined with --capacity-percent");
    try {
      track = qor_challenges::knapsack::read_track(*track_text);
    } catch (const FormError& error) {
      throw UsageError(std::string("--track: ") + error.what());
    }
  } else if (items && percent) {
    track.num_items = parse_number<uint64_t>("--items", *items, UINT64_MAX);
    track.capacity_percent = parse_number<uint32_t>("--capacity-percent", *percent, UINT32_MAX);
  } else if (items || percent) {
    throw UsageError(items ? "--items needs --capacity-percent P beside it"
                           : "--capacity-percent needs --items N beside it");
  } else if (command == "solve") {
    throw UsageError("solve needs an instance: --instance FILE, --items N with --capacity-percent "
                     "P, or --track TEXT");
  } else if (command == "generate") {
    throw UsageError("generate needs --items N with --capacity-percent P, or --track TEXT");
  } else {
    throw UsageError("evaluate needs an instance: --instance FILE or --track TEXT");
  }
  // Without --seed the array stays all zero, which is the default that the help text states.
  uint8_t seed[32] = {};
  if (seed_text && !qor_challenges::knapsack::read_seed_hex(*seed_text, seed)) {
    throw UsageError("--seed needs 64 hex digits, not \"" + *seed_text + "\"");
  }
  // Runs before generation, so an item count that is too large is turned down before the instance
  // is built.
  qkp_cli::check_instance_fits_in_memory(track.num_items);
  Result<Challenge> generated = Challenge::generate_instance(seed, track);
  return std::move(*generated.value);
}

Solution selection_of(const Values& values) {
  auto items = option(values, "--items");
  auto solution_text = option(values, "--solution");
  // The two sides are equal when both flags are given and when neither is, so one test covers both
  // mistakes. Past it, the absence of --solution means that items holds a value.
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
  // Cuts the list at its commas: "3,7,12" gives 3, 7 and 12, the last piece running to the end of
  // the text. An empty piece, as in "3,,7" or after a trailing comma, reaches parse_number as an
  // empty string and is refused there.
  for (;;) {
    size_t comma = items->find(',', begin);
    std::string index = items->substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
    solution.items.push(parse_number<uint64_t>("--items", index, UINT64_MAX));
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  return solution;
}

std::string message_of(const qor_challenges::knapsack::Error& error) {
  return std::string(error.message.data(), error.message.size());
}

// The weight of an accepted selection as the evaluator sums it: every item's weight,
// wrapping at 32 bits.
uint32_t selection_weight(const Challenge& challenge, const std::vector<uint64_t>& items) {
  uint32_t weight = 0;
  // Call this only for a selection that evaluate_total_value has accepted, as the value is taken
  // without a check of its own. Unsigned addition wraps: 4294967295 plus 2 gives 1.
  for (uint64_t item : items) weight += *qor_challenges::knapsack::checked_item_weight(challenge, item).value;
  return weight;
}

// ---- The module's own exits -------------------------------------------------------------

// While entry_point runs, the process can end inside the module: when the fuel budget
// runs out the module prints its signature line and calls exit(87) itself, and a failed
// allocation goes to out_of_memory below.
struct ActiveSolve {
  // Set just before entry_point and cleared just after it returns. Both functions below use it to
  // tell an exit inside the module from one elsewhere.
  bool running = false;
  int64_t budget = 0;
} active_solve;

// An exit handler: an exit during a solve, other than out_of_memory's, is the module's
// fuel exhaustion.
void report_fuel_exhaustion() {
  // Exit handlers also run when main returns normally, so nothing may be printed unless a solve
  // was cut short.
  if (!active_solve.running) return;
  std::fprintf(stderr,
               "qkp: the fuel budget of %" PRId64 " ran out; the module printed its runtime "
               "signature and ended the solve with status 87\n",
               active_solve.budget);
}

[[noreturn]] void out_of_memory(size_t size, size_t /*align*/) {
  std::string size_text = qkp_cli::byte_count(size);
  if (active_solve.running) {
    // Cleared before std::exit below, because that call runs report_fuel_exhaustion, which would
    // otherwise blame the fuel budget for a lack of memory.
    active_solve.running = false;
    std::fprintf(stderr,
                 "qkp: out of memory: the module's request for %s failed; large weights are the "
                 "usual cause (the solver's dynamic-programming table takes items x capacity "
                 "bytes)\n",
                 size_text.c_str());
  } else {
    std::fprintf(stderr, "qkp: out of memory: a request for %s failed\n", size_text.c_str());
  }
  // Returning instead would let __host_alloc_error go on to abort, and the process would end
  // without the documented status 1.
  std::exit(1);
}

// ---- The commands -----------------------------------------------------------------------

qkp_host::Module load_module(const Values& values) {
  try {
    return qkp_host::load_module(option(values, "--module").value_or(qkp_host::default_module_path()));
  } catch (const std::runtime_error& error) {
    // Turned into a Failure so that help can catch this case by type and still print the commands.
    throw Failure(error.what());
  }
}

int solve(const Values& values) {
  int64_t budget = INT64_MAX;
  // Options are parsed and the instance is obtained before the module is loaded, so a mistake on
  // the command line is reported even where no module can be found.
  if (auto fuel = option(values, "--fuel")) budget = parse_number<int64_t>("--fuel", *fuel, INT64_MAX);
  auto hyperparameters = option(values, "--hyperparameters");
  Challenge challenge = instance_of(values, "solve");
  qkp_host::Module module = load_module(values);

  // Empty until the first save, which keeps "never saved" apart from a saved selection with no
  // items. Each later save replaces the one before, so the last one counts.
  std::optional<std::vector<uint64_t>> saved;
  // A local that must outlive the call to entry_point, since as_argument hands out pointers into
  // it.
  qkp_host::SaveFunction save = qkp_host::make_save_function([&](const QkpSolution& solution) {
    const auto* items = static_cast<const uint64_t*>(solution.items.data);
    saved.emplace(items, items + solution.items.length);
    return QkpErrorHandle{nullptr};
  });
  QkpText text = hyperparameters ? qkp_host::make_text(*hyperparameters) : qkp_host::no_text();

  *module.fuel_remaining = budget;
  // Set as late as possible, so that an allocation failure or exit before this point is not taken
  // for one inside the module.
  active_solve = {true, budget};
  auto start = std::chrono::steady_clock::now();
  QkpErrorHandle error = module.entry_point(reinterpret_cast<const QkpChallenge*>(&challenge),
                                            save.as_argument(), &text);
  auto wall = std::chrono::steady_clock::now() - start;
  active_solve.running = false;
  // With a budget of 1000 and 400 left, the solve used 600. The word is read before the error is
  // released, so the figure covers entry_point alone.
  int64_t fuel_used = budget - *module.fuel_remaining;

  if (error != nullptr) {
    // The text belongs to the error object, so it has to be copied before release.
    std::string message = qkp_host::error_message(error);
    error->release(error);
    throw Failure("the module returned an error: " + message);
  }
  if (!saved) throw Failure("the module returned without saving a solution");
  Solution solution;
  for (uint64_t item : *saved) solution.items.push(item);
  // The module's selection is evaluated again by the host. A rejected one ends in a Failure with
  // the evaluator's message, and no result is printed.
  Result<uint32_t> value = challenge.evaluate_total_value(solution);
  if (!value.ok()) throw Failure("the saved selection is rejected: " + message_of(value.error));
  // Sorted only after the evaluation, which therefore saw the items in the order the module saved
  // them. The printed list is ascending, as the help text promises.
  std::sort(saved->begin(), saved->end());

  // The ordered variant keeps keys as they are inserted; the plain json type would sort them by
  // name.
  nlohmann::ordered_json result;
  result["items"] = *saved;
  result["value"] = *value.value;
  result["weight"] = selection_weight(challenge, *saved);
  result["max_weight"] = challenge.max_weight;
  result["fuel_used"] = fuel_used;
  result["signature"] = *module.runtime_signature;
  result["curr_memory_usage"] = *module.curr_memory_usage;
  result["total_memory_usage"] = *module.total_memory_usage;
  result["max_memory_usage"] = *module.max_memory_usage;
  // Cut to whole microseconds first, so the output has at most three decimals: 1234567 nanoseconds
  // become 1234 microseconds and print as 1.234.
  result["wall_time_ms"] =
      static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(wall).count()) / 1000.0;
  qkp_cli::write_stdout(result.dump() + "\n");
  qkp_cli::flush_stdout();
  return 0;
}

int generate(const Values& values) {
  // Needs no module: the instance comes from the host's own code, so this command works without
  // the library.
  Challenge challenge = instance_of(values, "generate");
  qkp_cli::write_stdout(qor_challenges::knapsack::write_challenge(challenge) + "\n");
  qkp_cli::flush_stdout();
  return 0;
}

int evaluate(const Values& values) {
  // The selection is parsed first, so a mistake in it is reported before an instance is read or
  // generated.
  Solution solution = selection_of(values);
  Challenge challenge = instance_of(values, "evaluate");
  Result<uint32_t> value = challenge.evaluate_total_value(solution);
  if (!value.ok()) {
    // A rejection is an answer to the question asked, so the evaluator's message is printed as it
    // stands, without the "qkp:" prefix that main puts before failures.
    std::fprintf(stderr, "%s\n", message_of(value.error).c_str());
    return 1;
  }
  qkp_cli::write_stdout(std::to_string(*value.value) + "\n");
  qkp_cli::flush_stdout();
  return 0;
}

// The module's help text, then the list of commands; or the options of one command.
int help(const CommandLine& line) {
  // With a topic given, the module is not loaded, so "qkp help solve" works without it.
  if (!line.help_topic.empty()) {
    for (const CLI::App* command : line.commands()) {
      if (command->get_name() == line.help_topic) {
        qkp_cli::write_stdout(help_of(line, command));
        qkp_cli::flush_stdout();
        return 0;
      }
    }
    throw UsageError("no command \"" + line.help_topic +
                     "\"; the commands are solve, generate, evaluate and help");
  }
  const Values& values = line.values.at(line.help);
  qkp_host::Module module;
  try {
    module = load_module(values);
  } catch (const Failure&) {
    qkp_cli::write_stdout(help_of(line, &line.app));  // the list of commands, at least
    qkp_cli::flush_stdout();
    // Passes the Failure on to main after the list has been printed, so the user sees the reason
    // and the status is still 1.
    throw;
  }
  module.help();
  qkp_cli::write_stdout("\n" + help_of(line, &line.app));
  qkp_cli::flush_stdout();
  return 0;
}

int run(const CommandLine& line, const CLI::App* command) {
  // Must come before any command reads its options, since option() looks at the first value only
  // and would silently ignore a second.
  check_values(line, command);
  const Values& values = line.values.at(command);
  if (command == line.solve) return solve(values);
  if (command == line.generate) return generate(values);
  if (command == line.evaluate) return evaluate(values);
  return help(line);
}

}  // namespace

int main(int argc, char** argv) {
  // Both hooks are in place before any work starts, so they cover each way a solve can end the
  // process.
  qkp_host::set_alloc_error_handler(out_of_memory);
  std::atexit(report_fuel_exhaustion);
  CommandLine line;
  const CLI::App* command = &line.app;  // the command whose usage a usage error shows
  try {
    // The inner block turns the parser's exceptions into a UsageError. The nesting is needed
    // because an exception thrown from a handler is not caught by the other handlers of the same
    // try.
    try {
      line.app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
      // Shows the help of the command that --help followed, or of qkp itself when no command had
      // been read.
      qkp_cli::write_stdout(help_of(line, line.selected() ? line.selected() : &line.app));
      qkp_cli::flush_stdout();
      return 0;
    } catch (const CLI::ParseError& error) {
      // A command may have been recognised before the error, and its usage is more helpful than
      // the general one.
      if (line.selected() != nullptr) command = line.selected();
      throw UsageError(parse_error_message(line, error));
    }
    command = line.selected();
    return run(line, command);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "qkp: %s\n\n%s", error.what(), usage_of(line, command).c_str());
    return 2;
  } catch (const Failure& error) {
    std::fprintf(stderr, "qkp: %s\n", error.what());
    return 1;
  } catch (const qkp::Fault&) {
    std::fprintf(stderr, "qkp: stopped by the internal fault reported above\n");
    return 1;
  } catch (const std::exception& error) {
    // The last resort for standard exceptions with no handler of their own above, such as a failed
    // allocation in the host's containers.
    std::fprintf(stderr, "qkp: %s\n", error.what());
    return 1;
  }
}
