// The module's dynamic symbol table and the values its words hold at load.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>

#include "host/harness.h"
#include "metering/runtime.h"

namespace {

// nm prints the name as the last field of each line, so the text after the last space is kept; a
// line without a space is kept whole, because npos + 1 is 0. If the pipe cannot be opened the set
// stays empty and the comparison fails.
std::set<std::string> defined_dynamic_symbols(const std::string& path) {
  std::string command = "nm -D --defined-only " + path;
  FILE* pipe = popen(command.c_str(), "r");
  std::set<std::string> names;
  std::array<char, 512> line{};
  while (pipe != nullptr && fgets(line.data(), line.size(), pipe) != nullptr) {
    std::string text(line.data());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    names.insert(text.substr(text.find_last_of(' ') + 1));
  }
  if (pipe != nullptr) pclose(pipe);
  return names;
}

// Sets are compared for equality, so an additional export fails just as a missing one does.
TEST(ModuleExports, ExactlyTheFiveWordsAndTwoFunctions) {
  std::set<std::string> expected = {"__fuel_remaining",     "__runtime_signature",
                                    "__curr_memory_usage",  "__total_memory_usage",
                                    "__max_memory_usage",   "entry_point",
                                    "help"};
  EXPECT_EQ(defined_dynamic_symbols(QKP_MODULE_PATH), expected);
}

// No solve may come between the load and these reads, since a metered solve changes the fuel and
// the signature.
TEST(ModuleExports, WordsHoldTheirLoadValuesBeforeAnyCall) {
  qkp_host::Module module = qkp_host::load_module(QKP_MODULE_PATH);
  EXPECT_EQ(*module.fuel_remaining, 10000);
  EXPECT_EQ(*module.runtime_signature, QKP_INITIAL_SIGNATURE);
  EXPECT_EQ(*module.curr_memory_usage, 0);
  EXPECT_EQ(*module.total_memory_usage, 0);
  EXPECT_EQ(*module.max_memory_usage, 0);
}

}  // namespace
