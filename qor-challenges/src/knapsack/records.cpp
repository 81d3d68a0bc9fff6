// The texts with which the readers of the records name the form they expected. Fixed
// wording: the readers' messages carry them and tests match them.
#include "qor-challenges/src/knapsack/mod.h"

namespace qor_challenges::knapsack {

int Track::expected_form(qkp::Formatter& formatter) {
  return formatter.write_text("a string of the form 'key=value,key=value'");
}

int Solution::expected_form(qkp::Formatter& formatter) {
  return formatter.write_text(
      "a base64 string of a zlib-compressed JSON serialization of a Solution");
}

int SolutionData::expected_form(qkp::Formatter& formatter) {
  return formatter.write_text("struct SolutionData");
}

int Challenge::expected_form(qkp::Formatter& formatter) {
  return formatter.write_text("struct Challenge");
}

int Challenge::expected_field_form(qkp::Formatter& formatter) {
  return formatter.write_text("field identifier");
}

}  // namespace qor_challenges::knapsack
