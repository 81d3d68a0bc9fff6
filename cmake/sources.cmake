# The sources of the module. The same list is compiled twice: into the metered shared
# library that hosts load, and into a plain static library that host programs and tests
# link to reach the module's internals.
file(GLOB QKP_MODULE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/metering/runtime.cpp
  ${CMAKE_SOURCE_DIR}/metering/memory.cpp
  ${CMAKE_SOURCE_DIR}/qor-challenges/src/*.cpp
  ${CMAKE_SOURCE_DIR}/qor-challenges/src/knapsack/*.cpp
  ${CMAKE_SOURCE_DIR}/qor-algorithms/src/*.cpp
  ${CMAKE_SOURCE_DIR}/qor-algorithms/src/knapsack/vimbo/*.cpp
  ${CMAKE_SOURCE_DIR}/qor-binary/src/*.cpp)
# Host-only code that lives beside the instance model (readers of the serialized forms).
list(FILTER QKP_MODULE_SOURCES EXCLUDE REGEX ".*_host\\.cpp$")
file(GLOB QKP_HOST_ONLY_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/qor-challenges/src/knapsack/*_host.cpp)

# The C library's log, cos and exp are called, never replaced by built-ins.
set(QKP_MODULE_COMPILE_OPTIONS -fno-builtin-log -fno-builtin-cos -fno-builtin-exp)
# On AArch64, metered code must hold no shared fragments: no machine-outlined sequences and
# no calls to libgcc's outline-atomic helpers (clang's default on Linux), which would run
# unmetered and be shared between functions.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  list(APPEND QKP_MODULE_COMPILE_OPTIONS -mno-outline -mno-outline-atomics)
endif()
