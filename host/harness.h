// Host-side harness: the allocator the module imports, loading the module, and the
// records a host hands to entry_point. Not part of the module; nothing here is metered.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "include/qkp/module.h"

namespace qkp_host {

// Counts of the allocator calls the module made, to hold against its own counters.
struct AllocatorCalls {
  std::atomic<int64_t> allocations{0};
  std::atomic<int64_t> zeroed_allocations{0};
  std::atomic<int64_t> reallocations{0};
  std::atomic<int64_t> releases{0};
  std::atomic<int64_t> live_bytes{0};  // by the sizes the module passed
};
AllocatorCalls& allocator_calls();

// Makes the next n allocation requests (of any kind) fail with a null result.
void fail_next_allocations(int n);

// What __host_alloc_error does; the default reports the request and aborts.
using AllocErrorHandler = void (*)(size_t size, size_t align);
void set_alloc_error_handler(AllocErrorHandler handler);

// A loaded module and the addresses of its exported words and functions.
struct Module {
  void* handle = nullptr;
  int64_t* fuel_remaining = nullptr;
  uint64_t* runtime_signature = nullptr;
  int64_t* curr_memory_usage = nullptr;
  int64_t* total_memory_usage = nullptr;
  int64_t* max_memory_usage = nullptr;
  QkpErrorHandle (*entry_point)(const QkpChallenge*, QkpSaveFunction, QkpText*) = nullptr;
  void (*help)() = nullptr;
};

// Loads the module at path (RTLD_NOW | RTLD_LOCAL); throws std::runtime_error when the
// library or one of its seven exports is missing.
Module load_module(const std::string& path);

// The path of the module built beside the running program, or QKP_MODULE when set.
std::string default_module_path();

// A save function whose call entry runs the given callable.
using SaveCallback = std::function<QkpErrorHandle(const QkpSolution&)>;
struct SaveFunction {
  SaveCallback callback;
  QkpSaveTable table;
  QkpSaveFunction as_argument();
};
SaveFunction make_save_function(SaveCallback callback);

// A host-side error object, for save functions that fail.
QkpError* new_host_error(std::string_view message);
std::string error_message(const QkpError* error);

// Hyperparameter text in a buffer from __host_alloc (capacity = length), as the
// module expects to release it; or the record that means "no text".
QkpText make_text(std::string_view text);
QkpText no_text();

// ---- One call of entry_point ---------------------------------------------------------

// What one call of entry_point gave back. The error of a failed call has been released
// once its message was read.
struct CallResult {
  bool failed = false;
  std::string message;          // the error's message, when the call failed
  int saves = 0;
  std::vector<uint64_t> items;  // the selection of the last save
  double seconds = 0;           // the time that entry_point took
};

// Calls entry_point with the text and a save function that records every save and returns
// save_result; on_save, when given, sees each solution first. Reads and writes none of the
// module's words, so that threads may call it side by side.
CallResult call_entry_point(const Module& module, const QkpChallenge& challenge, QkpText text,
                            QkpErrorHandle save_result = nullptr,
                            const std::function<void(const QkpSolution&)>& on_save = {});

struct SolveOptions {
  // Written to __fuel_remaining before the call; nullopt leaves the budget as it stands.
  std::optional<int64_t> budget = INT64_MAX;
  // Sets __max_memory_usage to __curr_memory_usage first, so that peak_memory is this call's.
  bool measure_peak = false;
  QkpErrorHandle save_result = nullptr;
  std::function<void(const QkpSolution&)> on_save;
};

// A call and how it moved the module's words, each read just before and just after it.
struct SolveResult : CallResult {
  int64_t fuel_drawn = 0;
  uint64_t signature_change = 0;   // the exclusive-or of __runtime_signature before and after
  int64_t memory_change = 0;       // __curr_memory_usage, after the error's release
  int64_t total_memory_added = 0;  // __total_memory_usage
  int64_t peak_memory = 0;  // __max_memory_usage after less __curr_memory_usage before (measure_peak)
};

// Solve once and measure: one call of entry_point on a loaded module, the module's words
// read around it. Single-threaded: the words are plain reads.
SolveResult solve_once(const Module& module, const QkpChallenge& challenge, QkpText text,
                       const SolveOptions& options = {});

}  // namespace qkp_host
