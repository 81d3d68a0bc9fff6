// What the qkp program reads and writes outside the module: input files (or standard
// input), checked writes to standard output, and the memory an instance would need.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qkp_cli {

// A failure that ends the program with status 1 and its message on standard error.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The name of an input in messages: the path, or "standard input" for "-".
std::string input_name(const std::string& path);

// The whole content of the file at path, or of standard input for "-". A file that cannot
// be opened or read is a Failure that names it and the reason.
std::string read_input(const std::string& path);

// Writes to standard output; a failed write or flush is a Failure with the reason.
void write_stdout(std::string_view text);
void flush_stdout();

// A byte count for messages: "40000000000 bytes (40 GB)".
std::string byte_count(unsigned __int128 bytes);

// Refuses an instance of n items whose interaction table (n x n four-byte entries) is
// larger than this machine's memory, with a Failure that gives the size it would need.
void check_instance_fits_in_memory(uint64_t n);

}  // namespace qkp_cli
