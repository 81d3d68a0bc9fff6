// The iterated local search: rounds of snapshot, improvement and record; a round that
// gains nothing is undone and, while the search goes on, followed by a perturbation.
#include "qor-algorithms/src/knapsack/vimbo/mod.h"

namespace qor_algorithms::knapsack::vimbo {

// Sparse instances of at most kMaxSmallItems items get three rounds more; from 2000 items
// on the rounds are capped, since every move of a round updates the gains of all n items.
uint64_t ils_rounds(uint64_t n_perturbation_rounds, double interaction_density, uint64_t n) {
  uint64_t rounds = n_perturbation_rounds;
  if (interaction_density < kSparseDensity && n <= kMaxSmallItems) {
    rounds = rounds > UINT64_MAX - 3 ? UINT64_MAX : rounds + 3;
  }
  uint64_t cap = UINT64_MAX;
  if (n >= 4500) {
    cap = 8;
  } else if (n >= 3000) {
    cap = 11;
  } else if (n >= 2000) {
    cap = 13;
  }
  return rounds < cap ? rounds : cap;
}

ImprovementPlan improvement_plan(uint64_t n, uint64_t round, uint64_t rounds,
                                 uint64_t stall_count) {
  bool round_mod4 = round % 4 == 0;
  bool even = round % 2 == 0;
  bool rebuild_when_dp = stall_count > 0 || round_mod4;
  if (round == rounds - 1) return {false, false};
  if (n >= 4000) return {false, round < 3 || (round_mod4 && stall_count < 2)};
  if (n >= 2501) return {false, even && stall_count < 4};
  if (n >= 2000) {
    bool dp = even && stall_count < 4;
    return {dp && rebuild_when_dp, dp};
  }
  if (n >= 1000) {
    bool dp = stall_count < 5;
    return {dp && rebuild_when_dp, dp};
  }
  return {rebuild_when_dp, true};
}

void record_new_best(State& state, List<uint64_t>& best_items, int64_t& best_value,
                     uint64_t& stall_count) {
  best_value = state.total_value;
  uint64_t n = state.challenge->num_items;
  uint64_t selected = 0;
  for (uint64_t i = 0; i < n; ++i) selected += state.selected[i] ? 1 : 0;
  // Room for n was reserved, so this never allocates.
  uint64_t* next = resized_for_writing(best_items, selected);
  for (uint64_t i = 0; i < n; ++i) {
    if (!state.selected.data()[i]) continue;
    uint16_t& count = state.selection_count[i];
    if (count != UINT16_MAX) ++count;
    *next++ = i;
  }
  stall_count = 0;
}

List<uint64_t> iterated_local_search(State&& ils_state_in, const Params& params,
                                     double interaction_density, const InteractionRange& range) {
  // Taken over here and released when the phase returns.
  State state = std::move(ils_state_in);
  uint64_t n = state.challenge->num_items;

  auto best_items = List<uint64_t>::with_capacity(n);
  uint64_t selected = 0;
  for (uint64_t i = 0; i < n; ++i) selected += state.selected[i] ? 1 : 0;
  uint64_t* next = resized_for_writing(best_items, selected);
  for (uint64_t i = 0; i < n; ++i) {
    if (state.selected.data()[i]) *next++ = i;
  }
  int64_t best_value = state.total_value;

  uint64_t rounds = ils_rounds(params.n_perturbation_rounds, interaction_density, n);
  uint64_t stall_count = 0;
  for (uint64_t round = 0; round < rounds; ++round) {
    state.save_snapshot();
    int64_t snapshot_value = state.total_value;
    uint32_t snapshot_weight = state.total_weight;

    ImprovementPlan plan = improvement_plan(n, round, rounds, stall_count);
    if (plan.run_rebuild_windows) rebuild_windows(state);
    if (plan.run_dp_refinement) dp_refinement(state);
    local_search_vnd(state, range);
    if (state.total_value > best_value) record_new_best(state, best_items, best_value, stall_count);

    if (state.total_value > snapshot_value) continue;  // accepted: keep the improvement
    state.restore_snapshot(snapshot_value, snapshot_weight);

    // No perturbation after the last round, nor once six in a row have found no new best
    // (from round 7 on, by which every strategy has had its turn).
    if (round >= rounds - 1) break;
    if (round > 6 && stall_count > 5) break;
    ++stall_count;
    perturb_and_rebuild(state, round % kPerturbationStrategies, round, stall_count,
                        params.perturbation_strength_base, range);
    if (state.total_value > best_value) record_new_best(state, best_items, best_value, stall_count);
  }
  return best_items;
}

}  // namespace qor_algorithms::knapsack::vimbo
