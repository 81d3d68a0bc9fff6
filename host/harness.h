// Host-side harness: the allocator the module imports, loading the module, and the
// records a host hands to entry_point. Not part of the module; nothing here is metered.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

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

}  // namespace qkp_host
