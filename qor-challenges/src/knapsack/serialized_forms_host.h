// Readers and writers of the records' serialized forms, for host programs and tests
// (not part of the module). The forms:
//
//   Track         num_items=N,capacity_percent=P        (both keys, any order, decimal)
//   Challenge     {"seed": "<64 hex digits, byte 0 first>", "num_items": n,
//                  "weights": [...], "values": [...], "interaction_values": [[...], ...],
//                  "max_weight": w}                      (JSON; every field required)
//   SolutionData  {"items": [i, ...]}                    (JSON)
//   Solution      base64 (standard alphabet, padded) of the zlib-compressed JSON
//                 {"items": [i, ...]}
//
// A reader that meets anything else throws FormError, whose message says what was wrong
// and names the expected form with the record's expected-form text.
#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

#include "qor-challenges/src/knapsack/mod.h"

namespace qor_challenges::knapsack {

struct FormError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The text that one of the records' expected-form functions writes.
std::string expected_form_text(int (*write_form)(qkp::Formatter&));

Track read_track(std::string_view text);
Challenge read_challenge(std::string_view json);
// The reader takes lists of any length. This names the first list that disagrees with
// num_items ("interaction_values[17] has 3 entries, expected 20"), or is empty when weights
// and values hold num_items entries and interaction_values num_items rows of as many.
std::string challenge_shape_error(const Challenge& challenge);
SolutionData read_solution_data(std::string_view json);
Solution read_solution(std::string_view text);

// False unless text is exactly 64 hex digits (either case); seed byte 0 comes first.
bool read_seed_hex(std::string_view text, uint8_t (&seed)[32]);
std::string write_seed_hex(const uint8_t (&seed)[32]);

std::string write_challenge(const Challenge& challenge);
std::string write_solution(const Solution& solution);

}  // namespace qor_challenges::knapsack
