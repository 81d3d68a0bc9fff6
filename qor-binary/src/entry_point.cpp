// The module's exported functions.
#include "include/qkp/module.h"
#include "qor-challenges/src/error.h"
#include "qor-challenges/src/fault.h"

#define QKP_EXPORT extern "C" __attribute__((visibility("default")))

QKP_EXPORT QkpErrorHandle entry_point(const QkpChallenge* challenge, QkpSaveFunction save_solution,
                                      QkpText* hyperparameters) {
  (void)challenge;
  (void)save_solution;
  (void)hyperparameters;
  return nullptr;
}

QKP_EXPORT void help() {}
