// The quadratic knapsack solver: a deterministic multi-start iterated local search.
//
// One solve (Solver::solve, solver.cpp):
//   1. Set-up: the settings from the hyperparameter map, the generator word from the
//      instance's seed, the interaction density, every item's row total and the labels
//      of the ranking by row totals. The same read of the table adds every item to start
//      0's State, the first step of its construction.
//   2. The starts, three to five by size and interaction density (num_starts): start 0 by
//      drop and refill (build_initial_solution), starts 1 and 2 from the label groups
//      (construct_from_specialitems, construct_groups_with_repair, built together),
//      starts 3 and 4 by forward incremental construction. Each is built on a fresh
//      State and goes through the start pipeline: rebuild_windows (start 0's
//      construction leaves its windows built); below kDpItemLimit items dp_refinement and
//      rebuild_windows again; local_search_vnd. keep_top_two keeps the best start and
//      the runner-up.
//   3. The hybrids (up to kMaxHybridItems items, combine_best_starts): the common items of
//      the two best starts and, when the starts differ enough, their union repaired to
//      fit, each completed and improved; a hybrid that beats the best start replaces it.
//   4. The iterated search from the best start (iterated_local_search): rounds of
//      snapshot, improvement (improvement_plan) and record; a round that gains nothing
//      is undone and followed by a perturbation (perturb_and_rebuild). The best
//      selection it recorded is the result, which solve_challenge hands to the save
//      function once.
// Every operation works on the one State it is handed and keeps nothing between calls.
//
// Terms, as the comments use them:
//   gain         contrib[k]: values[k] plus interaction_values[j][k] summed over the
//                selected items j, that is, what adding item k adds to total_value (and
//                removing it takes away). Every change of the selection keeps all gains
//                current.
//   density      an item's gain (or row total) per unit of weight, or the gain times 1000
//                for a weight of 0 (drop_ratio and the forward construction's ratio scale
//                every gain by 1000). Not the interaction density: the share of non-zero
//                entries among the table's first rows, by which an instance is sparse
//                (below kSparseDensity).
//   label        specialitem: an item's bucket in a ranking by density, bucket_size items
//                a bucket, from 1 for the least dense bucket up to the densest. The
//                threshold label is the one at which the items of that label or higher
//                weigh closest to max_weight.
//   windows      above_window, in_window and below_window: the items labelled above,
//                within and below window_margin labels of the threshold label.
//                dp_refinement forces above_window in and below_window out and chooses
//                in_window exactly; the local search swaps in_window items and adds from
//                in_window or below_window. window_weight_groups: in_window grouped by
//                weight, ascending.
//   swap bands   the weight groups for which the local search may swap a selected
//                in_window item of weight w: w - 4 to w - 1 (swap_lighter), w
//                (swap_same_weight), w + 1 to w + min(slack, 4) (swap_heavier, by gain
//                per extra unit of weight); slack is max_weight - total_weight.
#pragma once
#include <cstdint>
#include <optional>

#include "include/qkp/module.h"
#include "qor-algorithms/src/json_value.h"
#include "qor-challenges/src/formatter.h"
#include "qor-challenges/src/knapsack/mod.h"
#include "qor-challenges/src/list.h"

namespace qor_algorithms::knapsack::vimbo {

using qkp::List;
using qor_challenges::knapsack::Challenge;
using qor_challenges::knapsack::Solution;

// Empties the list (keeping its storage), makes it count entries long and gives their
// buffer: a hot loop then writes its entries without a call per entry.
template <class T>
T* resized_for_writing(List<T>& list, uint64_t count) {
  list.clear();
  list.grow_to(count, T{});
  return list.data();
}

// ---- Size and density thresholds that several phases share --------------------------
// n is the instance's item count.

// Sparse: an interaction density below this. Five starts instead of four up to
// kMaxSmallItems items, four instead of three up to kMaxHybridItems, and three extra
// rounds of the iterated search up to kMaxSmallItems.
inline constexpr double kSparseDensity = 0.1;
// n <= kMaxSmallItems: the widest window margin, and the extra starts and rounds of
// sparse instances above.
inline constexpr uint64_t kMaxSmallItems = 600;
// n <= kMaxHybridItems: the hybrids of the two best starts run.
inline constexpr uint64_t kMaxHybridItems = 1500;
// n < kDpItemLimit: every start runs dp_refinement, and the perturbation and the iterated
// search rebuild the windows (from here on the windows of the best start stay).
inline constexpr uint64_t kDpItemLimit = 2501;

// ---- Settings and help text (params.cpp) -------------------------------------------

struct Params {
  uint64_t n_perturbation_rounds;
  uint64_t perturbation_strength_base;
  float beta;

  // Null means no hyperparameter map.
  static Params initialize(const HyperparameterMap* hyperparameters);
  // The texts that a structured reader of Params would report for a value, and for a
  // field name, of the wrong form. Nothing calls them: initialize reads the map by hand.
  static int expected_form(qkp::Formatter& formatter);
  static int expected_field_form(qkp::Formatter& formatter);
};

// Writes the 19-line help text to standard output, one write per line.
void help();

// ---- Working state (state.cpp) ------------------------------------------------------

struct WeightGroup {
  uint32_t weight;
  List<uint64_t> items;
};

// The working solution of a start, a hybrid or the iterated search. The lists of n entries
// (selected, contrib, selection_count and the snapshot) keep n entries for its whole life.
struct State {
  List<bool> selected;
  List<int32_t> contrib;  // the gains
  // The windows as of the last rebuild (rebuild_windows or set_windows_from_specialitems);
  // changes of the selection leave them as they are.
  List<uint64_t> above_window;
  List<uint64_t> in_window;
  List<uint64_t> below_window;
  List<WeightGroup> window_weight_groups;
  // How often each item was selected in a new best of the iterated search, saturating.
  List<uint16_t> selection_count;
  // dp_refinement's scratch tables, kept from call to call; they only grow.
  List<int64_t> dp_values;
  List<uint8_t> dp_take;
  // dp_refinement's two rows of 32-bit values, when the window's gains let them fit;
  // like the two tables above it only grows.
  List<int32_t> dp_rows;
  // The flags and gains as of the last save_snapshot; the caller keeps the totals.
  List<bool> snapshot_selected;
  List<int32_t> snapshot_contrib;
  const Challenge* challenge;
  // Summed from the gains of the items added and removed: the objective of the selection
  // for a symmetric table with a zero diagonal, as generated instances have.
  int64_t total_value;
  uint32_t total_weight;  // wraps at 2^32

  static State new_empty(const Challenge& challenge);
  void add_item(uint64_t i);
  void remove_item(uint64_t i);
  void save_snapshot();
  void restore_snapshot(int64_t value, uint32_t weight);
  List<uint64_t> selected_items() const;
};

// The totals' part of State::add_item and State::remove_item of item i, for the passes
// that fuse an addition or a removal with other work: total_value moves by the gain of i,
// read before the gains change, and total_weight by its weight, both wrapping.
inline void add_to_totals(State& state, uint64_t i) {
  state.total_value = static_cast<int64_t>(static_cast<uint64_t>(state.total_value) +
                                           static_cast<uint64_t>(int64_t{state.contrib[i]}));
  state.total_weight += state.challenge->weights[i];
}
inline void remove_from_totals(State& state, uint64_t i) {
  state.total_value = static_cast<int64_t>(static_cast<uint64_t>(state.total_value) -
                                           static_cast<uint64_t>(int64_t{state.contrib[i]}));
  state.total_weight -= state.challenge->weights[i];
}

// Moves the selection to the target: removals (ascending) first, then additions
// (ascending), without a capacity test. True when anything changed.
bool apply_target_selection(State& state, const List<bool>& target_flags);
bool apply_target_selection(State& state, const List<uint64_t>& ascending_target);

// The smallest and the largest entry of the whole interaction table (both 0 when it has
// none). The local search bounds the gain of a swap by them.
struct InteractionRange {
  int32_t smallest;
  int32_t largest;
};

// One read of the table for the start of a solve: total_interaction (zeroed, n entries)
// receives every row's sum, and the fresh state receives every item in ascending order,
// exactly as State::add_item of 0, 1, ..., n − 1 would. Gives the table's range.
InteractionRange add_every_item_and_total_rows(State& state, List<int64_t>& total_interaction);

// ---- Density labels and windows (windows.cpp) ---------------------------------------

List<int64_t> compute_total_interaction(const Challenge& challenge);
List<uint64_t> compute_specialitems_from_interaction(const Challenge& challenge,
                                                     const List<int64_t>& total_interaction,
                                                     uint64_t k);
List<uint64_t> compute_specialitems_from_contrib(const Challenge& challenge,
                                                 const List<int32_t>& contrib, uint64_t k);
uint64_t bucket_count(uint64_t n);
uint64_t bucket_size(uint64_t n, uint64_t k);
List<List<uint64_t>> group_by_specialitem(const List<uint64_t>& labels, uint64_t m);
uint64_t find_specialitem_threshold(const List<uint64_t>& labels, const List<uint32_t>& weights,
                                    uint32_t max_weight);
uint64_t window_margin(uint64_t n);
void set_windows_from_specialitems(State& state, const List<uint64_t>& labels, uint64_t threshold);
void rebuild_windows(State& state);

// ---- Greedy constructions (greedy.cpp) ----------------------------------------------

struct GreedyCandidate {
  uint64_t item;
  int64_t key;
};

float beta_adjusted_gain(const State& state, const List<int64_t>& total_interaction, float beta,
                         uint64_t i);
int64_t greedy_key(const State& state, const List<int64_t>& total_interaction, float beta,
                   uint64_t i);
List<GreedyCandidate> unselected_greedy_candidates(const State& state,
                                                   const List<int64_t>& total_interaction,
                                                   float beta);
List<GreedyCandidate> selected_greedy_candidates(const State& state,
                                                 const List<int64_t>& total_interaction, float beta);
void greedy_fill_with_beta(State& state, const List<int64_t>& total_interaction, float beta);
void construct_from_specialitems(State& state, const List<uint64_t>& labels,
                                 const List<int64_t>& total_interaction, float beta);
void construct_groups_with_repair(State& state, const List<uint64_t>& labels,
                                  const List<int64_t>& total_interaction, float beta);
// construct_from_specialitems and construct_groups_with_repair on two fresh States at
// once: both begin with the label groups that fit, which are added only once.
void construct_label_group_starts(State& from_groups, State& with_repair, const List<uint64_t>& labels,
                                  const List<int64_t>& total_interaction, float beta);

// ---- Forward incremental construction (forward_incremental.cpp) ---------------------

// The score of a candidate in construct_forward_incremental, with ratio = gain × 1000
// per unit of weight (a weight of 0 counting as 1). The two jittered modes draw from
// rng_state and sometimes take the second-best candidate.
enum ScoreMode : uint64_t {
  kScoreRatio = 1,           // the ratio (0 scores alike)
  kScoreGain = 2,            // the gain alone
  kScoreRatioAndWeight = 3,  // the ratio plus 3 per unit of weight
  kScoreJittered = 4,        // the ratio plus 0 to 31; the second-best one time in 4
  kScoreWideJitter = 5,      // and above: the ratio plus 0 to 127; the second-best one in 2
};

// Advances the generator word in place and returns the new value.
uint64_t rng_step(uint64_t& rng_state);
void construct_forward_incremental(State& state, uint64_t score_mode, uint64_t& rng_state);

// ---- Drop-and-refill construction (drop_refill.cpp) ---------------------------------

void build_initial_solution(State& state);
// build_initial_solution after its first step, on a state that holds every item.
void drop_and_refill(State& state);
void drop_until_feasible(State& state);
int64_t drop_ratio(const State& state, uint64_t i);
// True when item a comes before item b. Inline, so that a sort compares without a call.
inline bool density_order(const State& state, uint64_t a, uint64_t b) {
  const List<uint32_t>& weights = state.challenge->weights;
  return static_cast<int64_t>(state.contrib[a]) * static_cast<int64_t>(weights[b]) >
         static_cast<int64_t>(state.contrib[b]) * static_cast<int64_t>(weights[a]);
}
// One rebuilding pass; true when the selection changed.
bool refill_pass(State& state, List<uint64_t>& order);

// ---- Dynamic-programming refinement (dp_refinement.cpp) -----------------------------

constexpr int64_t DP_UNREACHED = INT64_MIN / 4;
void dp_refinement(State& state);

// ---- Window local search (local_search.cpp) -----------------------------------------

uint64_t max_moves(uint64_t n);
int32_t swap_delta(const State& state, uint64_t e, uint64_t f);
void local_search_vnd(State& state, const InteractionRange& range);

// ---- Perturbation (perturbation.cpp) ------------------------------------------------

// A perturbation removes selected items in the order of a removal key, smallest first,
// and reinserts the unselected items that fit in a matching order; round r of the
// iterated search uses strategy r % kPerturbationStrategies. Each strategy is named by its
// reinsertion order (removal_key and reinsertion_order in perturbation.cpp):
enum PerturbationStrategy : uint64_t {
  // Removes the lowest gains first; reinserts the highest gains first.
  kByGain = 0,
  // Removes the heaviest first; reinserts the lightest first, equal weights by gain.
  kByWeight = 1,
  // Removes by gain less value (the interaction part of the gain); reinserts by the sum of
  // the item's first 100 interaction entries plus a tenth of its gain, highest first.
  kByInteractionPrefix = 2,
  // Removes the densest first; reinserts the densest first.
  kByDensity = 3,
  // Removes by density less weight, lowest first; reinserts by weight² × gain, highest first.
  kByWeightSquaredGain = 4,
  // Removes by gain less selection_count; reinserts by 50 × selection_count less 10000 ×
  // gain per squared weight, lowest first: the rarely recorded, dense items first.
  kBySelectionCount = 5,
};
inline constexpr uint64_t kPerturbationStrategies = 6;

int32_t removal_key(const State& state, uint64_t strategy, uint64_t i);
uint64_t removal_count(uint64_t selected_count, uint64_t ils_round, uint64_t stall_count,
                       uint64_t perturbation_strength_base);
// Orders the candidates in place by the strategy's reinsertion order.
void reinsertion_order(const State& state, uint64_t strategy, List<uint64_t>& candidates);
void perturb_and_rebuild(State& state, uint64_t perturbation_strategy, uint64_t ils_round,
                         uint64_t stall_count, uint64_t perturbation_strength_base,
                         const InteractionRange& range);

// ---- Iterated local search (iterated_local_search.cpp) ------------------------------

uint64_t ils_rounds(uint64_t n_perturbation_rounds, double interaction_density, uint64_t n);
// Which of the optional steps a round's improvement runs before local_search_vnd.
struct ImprovementPlan {
  bool run_rebuild_windows;
  bool run_dp_refinement;
};
ImprovementPlan improvement_plan(uint64_t n, uint64_t round, uint64_t rounds, uint64_t stall_count);
// Records the state's selection as the best seen, counts it for every selected item
// and resets the stall count.
void record_new_best(State& state, List<uint64_t>& best_items, int64_t& best_value,
                     uint64_t& stall_count);
// Takes over the state and returns the ascending indices of the best selection seen.
List<uint64_t> iterated_local_search(State&& ils_state, const Params& params,
                                     double interaction_density, const InteractionRange& range);

// ---- Hybrids of the two best starts (hybrids.cpp) -----------------------------------

uint64_t similarity_percent(uint64_t both_count, uint64_t either_count);
void complete_hybrid(State& hybrid, uint64_t& rng_state, const InteractionRange& range);
void combine_best_starts(const Challenge& challenge, std::optional<State>& best_start,
                         const std::optional<State>& runner_up, uint64_t& rng_state,
                         const InteractionRange& range);

// ---- Solver driver (solver.cpp) -----------------------------------------------------

uint64_t seed_rng_state(const uint8_t (&seed)[32]);
double interaction_density(const Challenge& challenge);
uint64_t num_starts(uint64_t n, double interaction_density);
void keep_top_two(State&& candidate, std::optional<State>& best_start,
                  std::optional<State>& runner_up);

struct Solver {
  // Always gives a Solution whose items are ascending.
  static Solution solve(const Challenge& challenge, const HyperparameterMap* hyperparameters);
};

// Runs the solve and hands the best selection to the save function exactly once.
QkpErrorHandle solve_challenge(const Challenge& challenge, QkpSaveFunction save_solution,
                               const HyperparameterMap* hyperparameters);

}  // namespace qor_algorithms::knapsack::vimbo
