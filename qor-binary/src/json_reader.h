// Reads the hyperparameter text, one JSON object, into the hyperparameter map.
//
// Written by hand on qkp::List rather than taken from a JSON library: the libraries at
// hand build std::string and exception messages through libstdc++'s out-of-line code,
// which allocates with malloc outside the host allocator and runs unmetered.
#pragma once
#include <cstdint>

#include "qor-algorithms/src/json_value.h"

namespace qor_binary {

// The members of the one object that the text holds, keys ordered by bytes, the last
// of repeated keys kept. Any other text is an internal fault whose report names the
// reason and the line and column at which reading stopped.
qor_algorithms::HyperparameterMap read_hyperparameters(const uint8_t* text, uint64_t length);

}  // namespace qor_binary
