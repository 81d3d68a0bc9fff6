/* The boundary between a host process and the quadratic knapsack solver module.
 *
 * The module is a shared library. The host process must define and export the five
 * allocator functions below (the module allocates nothing elsewhere), then load the
 * module, by dlopen or by linking against libqkp_module.so, and call entry_point. All
 * words are 64-bit, little-endian, 8-byte aligned.
 */
#ifndef QKP_MODULE_H
#define QKP_MODULE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Allocator imports: defined by the host, called by the module. ----------------
 * A null result means failure; the module then calls __host_alloc_error, which must
 * not return. A release passes the size and alignment the block was last given. */
void* __host_alloc(size_t size, size_t align);
void* __host_alloc_zeroed(size_t size, size_t align);
void* __host_realloc(void* ptr, size_t old_size, size_t align, size_t new_size);
void __host_dealloc(void* ptr, size_t size, size_t align);
void __host_alloc_error(size_t size, size_t align) __attribute__((noreturn));

/* ---- Words exported by the module. -------------------------------------------------
 * A host that loads the module with dlopen finds them with dlsym; a host linked against
 * the module uses the declarations below. Either way the process holds one instance of
 * each word, the one the module charges.
 *   int64_t  __fuel_remaining       budget, 10000 at load; a commit that takes it below 0
 *                                   prints "\nRuntime signature: %lu\n" and exits with 87
 *   uint64_t __runtime_signature    execution signature, changed only by exclusive-or
 *   int64_t  __curr_memory_usage    bytes currently allocated by the module; it also counts
 *                                   the release of the hyperparameter text, so it can go negative
 *   int64_t  __total_memory_usage   bytes ever allocated (growth of reallocations included)
 *   int64_t  __max_memory_usage     largest __curr_memory_usage seen just before an
 *                                   allocation or reallocation (the request not included) */
extern int64_t __fuel_remaining;
extern uint64_t __runtime_signature;
extern int64_t __curr_memory_usage;
extern int64_t __total_memory_usage;
extern int64_t __max_memory_usage;

/* ---- Records. ------------------------------------------------------------------------
 * Every list is three words: capacity (elements the buffer holds), data pointer, length
 * (elements in use). An empty list's data pointer is never read. */
typedef struct QkpList {
  uint64_t capacity;
  void* data;
  uint64_t length;
} QkpList;

/* One instance (120 bytes). weights and values: uint32_t elements; interaction_values:
 * a list of num_items rows, each a QkpList of num_items int32_t entries. */
typedef struct QkpChallenge {
  QkpList weights;            /* offset 0 */
  QkpList values;             /* offset 24 */
  QkpList interaction_values; /* offset 48 */
  uint8_t seed[32];           /* offset 72 */
  uint64_t num_items;         /* offset 104 */
  uint32_t max_weight;        /* offset 112 */
  uint32_t padding;           /* offset 116, no field */
} QkpChallenge;

/* One selection (24 bytes): uint64_t item indices. The solution handed to the save
 * function belongs to the module and is valid only during that call. */
typedef struct QkpSolution {
  QkpList items;
} QkpSolution;

/* ---- Errors. --------------------------------------------------------------------------
 * An error handle is one word: 0 (null) is success, otherwise it owns an error object.
 * Whoever receives a non-null handle releases it by calling its release entry. */
typedef struct QkpError QkpError;
struct QkpError {
  void (*release)(QkpError* error);
  const char* message; /* UTF-8, not NUL-terminated */
  uint64_t message_length;
};
typedef QkpError* QkpErrorHandle;

/* ---- The save function. -------------------------------------------------------------
 * A context pointer and a six-word operations table. The module only calls the sixth
 * word, `call`, once per successful solve; it never releases the context. */
typedef struct QkpSaveTable {
  void (*release)(void* context);
  uint64_t size;
  uint64_t align;
  QkpErrorHandle (*call_once)(void* context, const QkpSolution* solution);
  QkpErrorHandle (*call_mut)(void* context, const QkpSolution* solution);
  QkpErrorHandle (*call)(void* context, const QkpSolution* solution);
} QkpSaveTable;

typedef struct QkpSaveFunction {
  void* context;
  const QkpSaveTable* table;
} QkpSaveFunction;

/* ---- Hyperparameter text. ---------------------------------------------------------
 * Optional UTF-8 text holding one JSON object. A capacity of QKP_NO_TEXT means no text.
 * Otherwise the buffer must come from __host_alloc: the module releases it (size =
 * capacity, alignment 1; nothing when the capacity is 0) before it starts solving. */
#define QKP_NO_TEXT 0x8000000000000000ULL
typedef struct QkpText {
  uint64_t capacity;
  uint8_t* data;
  uint64_t length;
} QkpText;

/* ---- Exported functions. --------------------------------------------------------------
 * entry_point solves the instance and calls the save function once with the best
 * selection (ascending indices). It never unwinds; every internal fault returns an error
 * whose message is "Panic occurred calling solve_challenge". */
QkpErrorHandle entry_point(const QkpChallenge* challenge, QkpSaveFunction save_solution,
                           QkpText* hyperparameters);
/* Writes the 19-line help text to standard output. */
void help(void);

/* Fixed wording: hosts compare the message byte for byte. */
#define QKP_PANIC_MESSAGE "Panic occurred calling solve_challenge"

#ifdef __cplusplus
}
#endif

#endif /* QKP_MODULE_H */
