/*
 * Reads whole inputs, writes through stdio with error checks, and turns away instances too large
 * for physical memory; failures are thrown as Failure. Written text may sit in stdio's buffer, so
 * some write errors surface only in flush_stdout, which has to come after the last write. Sizes
 * are 128-bit because the square of a 64-bit count can overflow 64 bits.
 */
#include "host/qkp_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace qkp_cli {
namespace {

// Digits come out lowest first, so each goes in at the front; testing after the division makes
// zero give "0".
std::string decimal(unsigned __int128 value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

// The machine's physical memory; the largest count when the system does not say.
unsigned __int128 physical_memory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  // With this fallback the instance check still refuses n from 2^63 up.
  if (pages <= 0 || page_size <= 0) return ~static_cast<unsigned __int128>(0);
  return static_cast<unsigned __int128>(pages) * static_cast<unsigned __int128>(page_size);
}

[[noreturn]] void fail_output(int error) {
  throw Failure(std::string("cannot write to standard output: ") + std::strerror(error));
}

}  // namespace

std::string input_name(const std::string& path) { return path == "-" ? "standard input" : path; }

std::string read_input(const std::string& path) {
  bool from_stdin = path == "-";
  int fd = from_stdin ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Failure("cannot open " + path + ": " + std::strerror(errno));
  std::string text;
  char chunk[65536];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      int error = errno;
      if (!from_stdin) close(fd);
      throw Failure("cannot read " + input_name(path) + ": " + std::strerror(error));
    }
    text.append(chunk, static_cast<size_t>(got));
  }
  if (!from_stdin) close(fd);
  return text;
}

void write_stdout(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) fail_output(errno);
}

void flush_stdout() {
  // Cleared so that a stale, unrelated errno is not reported below when only the error flag is
  // set; EIO stands in then.
  errno = 0;
  if (std::fflush(stdout) != 0) fail_output(errno);
  // A write that failed earlier (the module's own output, for one) leaves the error flag.
  if (std::ferror(stdout)) fail_output(errno != 0 ? errno : EIO);
}

std::string byte_count(unsigned __int128 bytes) {
  std::string text = decimal(bytes) + (bytes == 1 ? " byte" : " bytes");
  if (bytes < 1000) return text;
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  long double scaled = static_cast<long double>(bytes) / 1000;
  size_t unit = 0;
  // For 1500000 bytes, scaled starts at 1500 kB and one round makes it 1.5 MB. The loop stops at
  // the last unit even if scaled is still 1000 or more.
  while (scaled >= 1000 && unit + 1 < std::size(kUnits)) {
    scaled /= 1000;
    ++unit;
  }
  char rounded[48];
  if (scaled >= 1000) {  // beyond the units: the power of ten
    std::snprintf(rounded, sizeof rounded, " (about %.2Le)", static_cast<long double>(bytes));
  } else {
    std::snprintf(rounded, sizeof rounded, " (%.3Lg %s)", scaled, kUnits[unit]);
  }
  return text + rounded;
}

void check_instance_fits_in_memory(uint64_t n) {
  unsigned __int128 entries = static_cast<unsigned __int128>(n) * n;  // below 2^128
  unsigned __int128 memory = physical_memory();
  // Dividing memory avoids the overflow that entries * 4 could cause. With 16000000000 bytes the
  // limit is 4000000000 entries, so 63245 items pass and 63246 do not.
  if (entries <= memory / 4) return;
  constexpr unsigned __int128 kMaxEntries = ~static_cast<unsigned __int128>(0) / 4;
  std::string needed = entries <= kMaxEntries ? byte_count(entries * 4) : "over 2^128 bytes";
  throw Failure("an instance of " + std::to_string(n) + " items does not fit in memory: its " +
                "interaction table of " + std::to_string(n) + " x " + std::to_string(n) +
                " four-byte entries needs " + needed + ", and this machine has " +
                byte_count(memory));
}

}  // namespace qkp_cli
