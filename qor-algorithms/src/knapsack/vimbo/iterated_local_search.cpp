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

// dp_refinement's table grows with the window and the capacity, and rebuild_windows
// ranks every item, so the larger the instance, the fewer rounds run them: every round
// below 1000 items, only rounds that have not stalled long (and, from 2000 items, only
// even ones) above, and from kDpItemLimit items on the windows of the best start stay for
// the whole search. Where the windows are rebuilt at all, that happens every fourth round
// and whenever a perturbation has run since the last new best. The last round is followed
// by no perturbation; it runs local_search_vnd alone.
ImprovementPlan improvement_plan(uint64_t n, uint64_t round, uint64_t rounds,
                                 uint64_t stall_count) {
  const bool last_round = round == rounds - 1;
  const bool even = round % 2 == 0;
  const bool every_fourth = round % 4 == 0;
  const bool stalled = stall_count > 0;
  struct Row {
    bool dp;       // dp_refinement runs
    bool rebuild;  // rebuild_windows runs before it (never without it)
  };
  // The first case that holds decides.
  const Row row =
      // case                 dp_refinement runs when                         rebuild before it when
      last_round        ? Row{false,                                          false}
    : n >= 4000         ? Row{round < 3 || (every_fourth && stall_count < 2), false}
    : n >= kDpItemLimit ? Row{even && stall_count < 4,                        false}
    : n >= 2000         ? Row{even && stall_count < 4,                        stalled || every_fourth}
    : n >= 1000         ? Row{stall_count < 5,                                stalled || every_fourth}
    :                     Row{true,                                           stalled || every_fourth};
  return {row.dp && row.rebuild, row.dp};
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
