/* A host written in C the way a host author would write one: it links the module at build
 * time (-lqkp_module) and uses the five words as plain extern variables. Built with
 * QKP_DLOPEN it loads the module with dlopen and finds everything with dlsym instead, as
 * the reference the linked builds are held against. tests/metering/CMakeLists.txt builds it
 * position-independent or not, with -rdynamic or without.
 *
 *   linked_host help     help() charges __fuel_remaining and folds __runtime_signature
 *   linked_host exhaust  at a budget of 0, help() ends the process with status 87 and the
 *                        line of the signature that the host wrote into __runtime_signature
 *   linked_host solve    solves a fixed instance and prints what the call drew from the
 *                        words and the selection (every build must print the same), and
 *                        checks that the call allocated nothing through the C library
 *
 * Each mode exits with 0 when its checks hold, and with 1 after saying what failed.
 */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "include/qkp/module.h"

#ifdef QKP_DLOPEN
#include <dlfcn.h>
#endif

/* ---- Allocation through the C library, counted while a call of the module runs. ------
 * The host allocator below takes its blocks from glibc's own entry points, so only what
 * the module (or a library that it calls) asks of malloc and its kin is counted. The
 * sanitizers bring their own malloc, so those builds count nothing. */
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QKP_NO_MALLOC_COUNT 1
#endif
#endif

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t align, size_t size);

static int counting = 0;
static int64_t c_library_allocations = 0;

#ifndef QKP_NO_MALLOC_COUNT
static void count(void) {
  if (counting) ++c_library_allocations;
}
void* malloc(size_t size) {
  count();
  return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
  count();
  return __libc_calloc(n, size);
}
void* realloc(void* block, size_t size) {
  count();
  return __libc_realloc(block, size);
}
void* aligned_alloc(size_t align, size_t size) {
  count();
  return __libc_memalign(align, size);
}
void* memalign(size_t align, size_t size) {
  count();
  return __libc_memalign(align, size);
}
int posix_memalign(void** out, size_t align, size_t size) {
  count();
  *out = __libc_memalign(align, size);
  return *out == NULL ? 12 /* ENOMEM */ : 0;
}
#endif

/* ---- The allocator the module imports. ------------------------------------------------ */

void* __host_alloc(size_t size, size_t align) {
  return __libc_memalign(align < sizeof(void*) ? sizeof(void*) : align, size == 0 ? 1 : size);
}
void* __host_alloc_zeroed(size_t size, size_t align) {
  void* block = __host_alloc(size, align);
  if (block != NULL) memset(block, 0, size);
  return block;
}
void* __host_realloc(void* block, size_t old_size, size_t align, size_t new_size) {
  void* moved = __host_alloc(new_size, align);
  if (moved == NULL) return NULL;
  memcpy(moved, block, old_size < new_size ? old_size : new_size);
  free(block);
  return moved;
}
void __host_dealloc(void* block, size_t size, size_t align) {
  (void)size;
  (void)align;
  free(block);
}
void __host_alloc_error(size_t size, size_t align) {
  fprintf(stderr, "memory allocation of %zu bytes (alignment %zu) failed\n", size, align);
  abort();
}

/* Functions named as the module's metering routines. A host linked with -rdynamic exports
 * them; the module's own must still be the ones it runs, or help() would charge nothing. */
static int stand_ins_called = 0;
void __check_fuel(int64_t amount) {
  (void)amount;
  stand_ins_called = 1;
}
void __commit_tls(void) { stand_ins_called = 1; }

/* ---- The module. ---------------------------------------------------------------------- */

struct Module {
  int64_t* fuel_remaining;
  uint64_t* runtime_signature;
  int64_t* curr_memory_usage;
  int64_t* total_memory_usage;
  int64_t* max_memory_usage;
  QkpErrorHandle (*entry_point)(const QkpChallenge*, QkpSaveFunction, QkpText*);
  void (*help)(void);
};

static int failures = 0;

static void fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  fprintf(stderr, "linked_host: ");
  vfprintf(stderr, format, args);
  fprintf(stderr, "\n");
  va_end(args);
  ++failures;
}

#ifdef QKP_DLOPEN
static void* find(void* handle, const char* name) {
  void* address = dlsym(handle, name);
  if (address == NULL) {
    fprintf(stderr, "linked_host: the module lacks %s\n", name);
    exit(1);
  }
  return address;
}

static struct Module load(void) {
  void* handle = dlopen(QKP_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (handle == NULL) {
    fprintf(stderr, "linked_host: %s\n", dlerror());
    exit(1);
  }
  struct Module m;
  m.fuel_remaining = find(handle, "__fuel_remaining");
  m.runtime_signature = find(handle, "__runtime_signature");
  m.curr_memory_usage = find(handle, "__curr_memory_usage");
  m.total_memory_usage = find(handle, "__total_memory_usage");
  m.max_memory_usage = find(handle, "__max_memory_usage");
  *(void**)&m.entry_point = find(handle, "entry_point");
  *(void**)&m.help = find(handle, "help");
  return m;
}
#else
static struct Module load(void) {
  struct Module m = {&__fuel_remaining,    &__runtime_signature, &__curr_memory_usage,
                     &__total_memory_usage, &__max_memory_usage, entry_point,
                     help};
  return m;
}
#endif

/* ---- The modes. ----------------------------------------------------------------------- */

static void help_charges_the_words(const struct Module* m) {
  if (*m->fuel_remaining != 10000) fail("__fuel_remaining is %lld at load, not 10000", (long long)*m->fuel_remaining);
  int64_t fuel = *m->fuel_remaining;
  uint64_t signature = *m->runtime_signature;
  m->help();
  fflush(stdout);
  if (*m->fuel_remaining >= fuel) fail("help() charged nothing to __fuel_remaining (%lld)", (long long)fuel);
  if (*m->runtime_signature == signature) fail("help() folded nothing into __runtime_signature");
  if (stand_ins_called) fail("the module called the host's __check_fuel or __commit_tls");
}

static void zero_budget_stops_the_process(const struct Module* m) {
  const uint64_t written = 0x0123456789abcdefULL;
  int fds[2];
  if (pipe(fds) != 0) {
    fail("no pipe");
    return;
  }
  fflush(NULL);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    *m->runtime_signature = written;
    *m->fuel_remaining = 0;
    m->help();
    fflush(NULL);
    _exit(0);
  }
  close(fds[1]);
  char out[8192];
  size_t length = 0;
  ssize_t got;
  while (length < sizeof out - 1 && (got = read(fds[0], out + length, sizeof out - 1 - length)) > 0) {
    length += (size_t)got;
  }
  out[length] = '\0';
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 87) fail("help() at a budget of 0 did not exit with 87 (status %#x)", status);
  char line[64];
  snprintf(line, sizeof line, "\nRuntime signature: %llu\n", (unsigned long long)written);
  if (length < strlen(line) || strcmp(out + length - strlen(line), line) != 0) {
    fail("the output does not end with the line of the written signature:\n%s", out);
  }
}

/* The selection, kept to be printed after the call (printing during it would allocate
 * the buffer of standard output). */
enum { kItems = 50 };
static int saves = 0;
static uint64_t saved[kItems];
static uint64_t saved_count = 0;
static QkpErrorHandle save(void* context, const QkpSolution* solution) {
  (void)context;
  ++saves;
  const uint64_t* items = solution->items.data;
  for (uint64_t k = 0; k < solution->items.length && k < kItems; ++k) saved[k] = items[k];
  saved_count = solution->items.length;
  return NULL;
}
static void release_nothing(void* context) { (void)context; }

/* kItems items with a symmetric interaction table; the buffers stay the host's. */
static QkpChallenge fixed_instance(void) {
  enum { n = kItems };
  static uint32_t weights[n], values[n];
  static int32_t rows[n][n];
  static QkpList row_lists[n];
  uint32_t total = 0;
  for (uint32_t i = 0; i < n; ++i) {
    weights[i] = 1 + (i * 7) % 23;
    values[i] = 5 + (i * 13) % 31;
    total += weights[i];
    for (uint32_t j = 0; j < n; ++j) rows[i][j] = i == j ? 0 : (int32_t)((i * j + i + j) % 11) - 3;
    row_lists[i] = (QkpList){n, rows[i], n};
  }
  QkpChallenge challenge;
  memset(&challenge, 0, sizeof challenge);
  challenge.weights = (QkpList){n, weights, n};
  challenge.values = (QkpList){n, values, n};
  challenge.interaction_values = (QkpList){n, row_lists, n};
  for (int b = 0; b < 32; ++b) challenge.seed[b] = (uint8_t)(b * 29 + 3);
  challenge.num_items = n;
  challenge.max_weight = total / 3;
  return challenge;
}

static void solve_and_print(const struct Module* m) {
  QkpChallenge challenge = fixed_instance();
  const char* hyperparameters = "{\"beta\":0.25,\"n_perturbation_rounds\":3}";
  size_t length = strlen(hyperparameters);
  QkpText text = {length, __host_alloc(length, 1), length};
  memcpy(text.data, hyperparameters, length);
  QkpSaveTable table = {release_nothing, 0, 1, save, save, save};
  QkpSaveFunction save_function = {NULL, &table};

  const int64_t budget = (int64_t)1 << 62;
  *m->fuel_remaining = budget;
  uint64_t signature = *m->runtime_signature;
  counting = 1;
  QkpErrorHandle error = m->entry_point(&challenge, save_function, &text);
  counting = 0;
  if (error != NULL) fail("the solve failed");
  if (saves != 1) fail("the save function ran %d times", saves);
  if (c_library_allocations != 0) fail("the call allocated %lld times through the C library", (long long)c_library_allocations);
  printf("fuel %lld signature %llu memory %lld %lld %lld\nitems", (long long)(budget - *m->fuel_remaining),
         (unsigned long long)(signature ^ *m->runtime_signature), (long long)*m->curr_memory_usage,
         (long long)*m->total_memory_usage, (long long)*m->max_memory_usage);
  for (uint64_t k = 0; k < saved_count && k < kItems; ++k) printf(" %llu", (unsigned long long)saved[k]);
  printf("\n");
}

int main(int argc, char** argv) {
  struct Module m = load();
  const char* mode = argc > 1 ? argv[1] : "";
  if (strcmp(mode, "help") == 0) {
    help_charges_the_words(&m);
  } else if (strcmp(mode, "exhaust") == 0) {
    zero_budget_stops_the_process(&m);
  } else if (strcmp(mode, "solve") == 0) {
    solve_and_print(&m);
  } else {
    fprintf(stderr, "usage: %s help|exhaust|solve\n", argv[0]);
    return 2;
  }
  return failures == 0 ? 0 : 1;
}
