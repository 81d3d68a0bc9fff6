# Cross build for 64-bit Linux on AArch64 with the same clang, against Debian's cross
# runtime (g++-aarch64-linux-gnu) and the arm64 multiarch libraries. Programs run under
# qemu-aarch64, which CTest and gtest_discover_tests use through the emulator setting.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Libraries and packages for the target only; headers from the target's and the shared
# (architecture-independent) include folders; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# The loader and the C library must come from the same build: the cross runtime's loader
# would otherwise find the arm64 multiarch libc (installed with zlib) in its default
# folders first, and the pair hangs in fork. The cross folder goes first; zlib still comes
# from the multiarch folder.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu
  -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
