/*
 * Loads the solver library with dlopen, builds the records that entry_point takes, and supplies
 * the allocation functions that the library calls back into. load_module gathers the addresses of
 * the module's words and functions, call_entry_point runs one solve through them, and solve_once
 * brackets that call with readings of the module's counters. The allocation functions share the
 * counts behind allocator_calls and a number of requests still to be refused; both are atomic, so
 * allocations on several threads keep the counts exact.
 */
#include "host/harness.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace qkp_host {
namespace {

std::atomic<int> allocations_to_fail{0};
std::atomic<AllocErrorHandler> alloc_error_handler{nullptr};

// Takes one refusal from the shared count, if any is left. A failed exchange reloads left, so two
// threads cannot spend the same refusal and the count cannot drop below zero. With a count of 2,
// the next two requests fail and the third goes through.
bool should_fail() {
  int left = allocations_to_fail.load();
  while (left > 0) {
    if (allocations_to_fail.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

void* aligned_block(size_t size, size_t align) {
  void* block = nullptr;
  // posix_memalign accepts only alignments that are multiples of the pointer size, so an alignment
  // of 1 becomes 8 on a 64-bit host. A size of 0 is raised to 1 so that success yields a real
  // block and null can only mean failure.
  if (align < sizeof(void*)) align = sizeof(void*);
  if (posix_memalign(&block, align, size == 0 ? 1 : size) != 0) return nullptr;
  return block;
}

template <class F>
F lookup(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) throw std::runtime_error(std::string("module lacks the export ") + name);
  return reinterpret_cast<F>(symbol);
}

// The message goes first, since its pointer is read from the record. Both parts come from new in
// new_host_error, so they must be given back by delete and not by the module's allocator.
void release_host_error(QkpError* error) {
  delete[] error->message;
  delete error;
}

// The context is the SaveFunction whose address as_argument passed along, so that object must
// still be alive, at the same address, whenever the module saves.
QkpErrorHandle call_save(void* context, const QkpSolution* solution) {
  return static_cast<SaveFunction*>(context)->callback(*solution);
}
// The SaveFunction belongs to the host's caller, which destroys it itself, so the module's release
// of the save function must leave it alone.
void release_nothing(void*) {}

}  // namespace

AllocatorCalls& allocator_calls() {
  // A function-local static is built on first use, so the counters exist even if an allocation
  // arrives while other globals are still being initialised.
  static AllocatorCalls calls;
  return calls;
}

// Replaces the count instead of adding to it, so a call with 0 ends a run of failures early.
void fail_next_allocations(int n) { allocations_to_fail.store(n); }

void set_alloc_error_handler(AllocErrorHandler handler) { alloc_error_handler.store(handler); }

Module load_module(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw std::runtime_error(std::string("cannot load module: ") + dlerror());
  Module module;
  module.handle = handle;
  // These are the addresses of the module's own variables, not copies: reading through them gives
  // the current value, and writing through them sets it.
  module.fuel_remaining = lookup<int64_t*>(handle, "__fuel_remaining");
  module.runtime_signature = lookup<uint64_t*>(handle, "__runtime_signature");
  module.curr_memory_usage = lookup<int64_t*>(handle, "__curr_memory_usage");
  module.total_memory_usage = lookup<int64_t*>(handle, "__total_memory_usage");
  module.max_memory_usage = lookup<int64_t*>(handle, "__max_memory_usage");
  module.entry_point =
      lookup<QkpErrorHandle (*)(const QkpChallenge*, QkpSaveFunction, QkpText*)>(handle, "entry_point");
  module.help = lookup<void (*)()>(handle, "help");
  return module;
}

std::string default_module_path() {
  if (const char* configured = std::getenv("QKP_MODULE")) return configured;
  char self[4096];
  // readlink adds no terminator, so one byte of the buffer is kept back for it. A program at
  // /opt/bin/qkp leads to /opt/bin/libqkp_module.so; if the link cannot be read, the current
  // directory is used.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = ".";
  if (n > 0) {
    self[n] = '\0';
    dir = self;
    dir = dir.substr(0, dir.find_last_of('/'));
  }
  return dir + "/libqkp_module.so";
}

// The result points into this object, both at it and at its table. Call this on the object in its
// final place, and keep it there until entry_point has returned.
QkpSaveFunction SaveFunction::as_argument() { return QkpSaveFunction{this, &table}; }

SaveFunction make_save_function(SaveCallback callback) {
  SaveFunction save;
  save.callback = std::move(callback);
  save.table = QkpSaveTable{release_nothing, sizeof(SaveFunction), alignof(SaveFunction),
                            call_save,       call_save,           call_save};
  return save;
}

QkpError* new_host_error(std::string_view message) {
  auto* text = new char[message.size() + 1];
  std::memcpy(text, message.data(), message.size());
  return new QkpError{release_host_error, text, message.size()};
}

std::string error_message(const QkpError* error) {
  return std::string(error->message, error->message_length);
}

QkpText make_text(std::string_view text) {
  QkpText record{text.size(), nullptr, text.size()};
  if (!text.empty()) {
    record.data = static_cast<uint8_t*>(__host_alloc(text.size(), 1));
    std::memcpy(record.data, text.data(), text.size());
  }
  return record;
}

QkpText no_text() { return QkpText{QKP_NO_TEXT, nullptr, 0}; }

CallResult call_entry_point(const Module& module, const QkpChallenge& challenge, QkpText text,
                            QkpErrorHandle save_result,
                            const std::function<void(const QkpSolution&)>& on_save) {
  CallResult result;
  SaveFunction save = make_save_function([&](const QkpSolution& solution) {
    if (on_save) on_save(solution);
    ++result.saves;
    const auto* items = static_cast<const uint64_t*>(solution.items.data);
    result.items.clear();
    // An empty selection may come with a pointer that must not be used, so the items are read only
    // when there are some. The copy is made here, while the save is still in progress.
    if (solution.items.length != 0) result.items.assign(items, items + solution.items.length);
    return save_result;
  });
  const auto start = std::chrono::steady_clock::now();
  QkpErrorHandle error = module.entry_point(&challenge, save.as_argument(), &text);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (error != nullptr) {
    result.failed = true;
    // The message is copied out before release, which ends the life of the error and its text.
    result.message = error_message(error);
    error->release(error);
  }
  return result;
}

SolveResult solve_once(const Module& module, const QkpChallenge& challenge, QkpText text,
                       const SolveOptions& options) {
  // The budget is written before the starting fuel is read, so fuel_drawn counts from the new
  // budget.
  if (options.budget) *module.fuel_remaining = *options.budget;
  if (options.measure_peak) *module.max_memory_usage = *module.curr_memory_usage;
  const int64_t fuel = *module.fuel_remaining;
  const uint64_t signature = *module.runtime_signature;
  const int64_t memory = *module.curr_memory_usage;
  const int64_t total_memory = *module.total_memory_usage;
  SolveResult result;
  // Assigns only the CallResult part of result; the measurements below fill in the rest.
  static_cast<CallResult&>(result) =
      call_entry_point(module, challenge, text, options.save_result, options.on_save);
  result.fuel_drawn = fuel - *module.fuel_remaining;
  result.signature_change = signature ^ *module.runtime_signature;
  result.memory_change = *module.curr_memory_usage - memory;
  result.total_memory_added = *module.total_memory_usage - total_memory;
  // If usage stood at 100 bytes before the call and its maximum reached 350, this gives 250.
  // Without measure_peak, a higher maximum left by an earlier call would be counted instead.
  result.peak_memory = *module.max_memory_usage - memory;
  return result;
}

}  // namespace qkp_host

// ---- The allocator the module imports. ----------------------------------------------

using qkp_host::allocator_calls;

extern "C" void* __host_alloc(size_t size, size_t align) {
  allocator_calls().allocations++;
  if (qkp_host::should_fail()) return nullptr;
  allocator_calls().live_bytes += static_cast<int64_t>(size);
  return qkp_host::aligned_block(size, align);
}

extern "C" void* __host_alloc_zeroed(size_t size, size_t align) {
  allocator_calls().zeroed_allocations++;
  if (qkp_host::should_fail()) return nullptr;
  void* block = qkp_host::aligned_block(size, align);
  if (block != nullptr) {
    std::memset(block, 0, size);
    allocator_calls().live_bytes += static_cast<int64_t>(size);
  }
  return block;
}

extern "C" void* __host_realloc(void* ptr, size_t old_size, size_t align, size_t new_size) {
  allocator_calls().reallocations++;
  // On either failure the old block is left untouched and still belongs to the caller, as nothing
  // has been copied or freed yet.
  if (qkp_host::should_fail()) return nullptr;
  void* block = qkp_host::aligned_block(new_size, align);
  if (block == nullptr) return nullptr;
  // Copies the smaller of the two sizes: growing from 16 to 64 bytes copies 16, shrinking from 64
  // to 16 copies 16.
  std::memcpy(block, ptr, old_size < new_size ? old_size : new_size);
  std::free(ptr);
  allocator_calls().live_bytes += static_cast<int64_t>(new_size) - static_cast<int64_t>(old_size);
  return block;
}

extern "C" void __host_dealloc(void* ptr, size_t size, size_t align) {
  (void)align;
  allocator_calls().releases++;
  allocator_calls().live_bytes -= static_cast<int64_t>(size);
  std::free(ptr);
}

extern "C" void __host_alloc_error(size_t size, size_t align) {
  // A handler that returns does not save the process: control falls through to the report and
  // abort. One that wants another ending must leave by itself, as qkp's does with std::exit.
  if (auto handler = qkp_host::alloc_error_handler.load()) handler(size, align);
  std::fprintf(stderr, "memory allocation of %zu bytes (alignment %zu) failed\n", size, align);
  std::abort();
}
