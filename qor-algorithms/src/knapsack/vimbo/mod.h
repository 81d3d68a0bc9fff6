// The quadratic knapsack solver: a deterministic multi-start iterated local search.
// Every operation works on the one State it is handed and keeps nothing between calls.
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

// ---- Settings and help text ---------------------------------------------------------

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

// ---- Working state ------------------------------------------------------------------

struct WeightGroup {
  uint32_t weight;
  List<uint64_t> items;
};

struct State {
  List<bool> selected;
  List<int32_t> contrib;
  List<uint64_t> above_window;
  List<uint64_t> in_window;
  List<uint64_t> below_window;
  List<WeightGroup> window_weight_groups;
  List<uint16_t> selection_count;
  List<int64_t> dp_values;
  List<uint8_t> dp_take;
  // dp_refinement's two rows of 32-bit values, when the window's gains let them fit;
  // like the two tables above it only grows.
  List<int32_t> dp_rows;
  List<bool> snapshot_selected;
  List<int32_t> snapshot_contrib;
  const Challenge* challenge;
  int64_t total_value;
  uint32_t total_weight;

  static State new_empty(const Challenge& challenge);
  void add_item(uint64_t i);
  void remove_item(uint64_t i);
  void save_snapshot();
  void restore_snapshot(int64_t value, uint32_t weight);
  List<uint64_t> selected_items() const;
};

// Moves the selection to the target: removals (ascending) first, then additions
// (ascending), without a capacity test. True when anything changed.
bool apply_target_selection(State& state, const List<bool>& target_flags);
bool apply_target_selection(State& state, const List<uint64_t>& ascending_target);

// ---- Density labels and windows -----------------------------------------------------

// The smallest and the largest entry of the whole interaction table (both 0 when it has
// none). The local search bounds the gain of a swap by them.
struct InteractionRange {
  int32_t smallest;
  int32_t largest;
};

List<int64_t> compute_total_interaction(const Challenge& challenge);
// One read of the table for the start of a solve: total_interaction (zeroed, n entries)
// receives every row's sum, and the fresh state receives every item in ascending order,
// exactly as State::add_item of 0, 1, ..., n − 1 would. Gives the table's range.
InteractionRange add_every_item_and_total_rows(State& state, List<int64_t>& total_interaction);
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

// ---- Greedy constructions -----------------------------------------------------------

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

// ---- Forward incremental construction -----------------------------------------------

// Advances the generator word in place and returns the new value.
uint64_t rng_step(uint64_t& rng_state);
void construct_forward_incremental(State& state, uint64_t score_mode, uint64_t& rng_state);

// ---- Drop-and-refill construction ---------------------------------------------------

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

// ---- Dynamic-programming refinement -------------------------------------------------

constexpr int64_t DP_UNREACHED = INT64_MIN / 4;
void dp_refinement(State& state);

// ---- Window local search ------------------------------------------------------------

uint64_t max_moves(uint64_t n);
int32_t swap_delta(const State& state, uint64_t e, uint64_t f);
void local_search_vnd(State& state, const InteractionRange& range);

// ---- Perturbation -------------------------------------------------------------------

int32_t removal_key(const State& state, uint64_t strategy, uint64_t i);
uint64_t removal_count(uint64_t selected_count, uint64_t ils_round, uint64_t stall_count,
                       uint64_t perturbation_strength_base);
// Orders the candidates in place by the strategy's reinsertion order.
void reinsertion_order(const State& state, uint64_t strategy, List<uint64_t>& candidates);
void perturb_and_rebuild(State& state, uint64_t perturbation_strategy, uint64_t ils_round,
                         uint64_t stall_count, uint64_t perturbation_strength_base,
                         const InteractionRange& range);

// ---- Iterated local search ----------------------------------------------------------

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

// ---- Hybrids of the two best starts -------------------------------------------------

uint64_t similarity_percent(uint64_t both_count, uint64_t either_count);
void complete_hybrid(State& hybrid, uint64_t& rng_state, const InteractionRange& range);
void combine_best_starts(const Challenge& challenge, std::optional<State>& best_start,
                         const std::optional<State>& runner_up, uint64_t& rng_state,
                         const InteractionRange& range);

// ---- Solver driver ------------------------------------------------------------------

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
