// Shared by the fuzz targets: property checks that stop the run with a message (libFuzzer
// keeps the input as a crash artifact), inputs made of several files, and a scratch
// directory for targets whose code reads and writes the board's files.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace bx::fuzz {

[[noreturn]] void fail(const char* what, const char* file, int line);

// A property of the code under test; a false one is a finding, not a crash of the target.
#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::bx::fuzz::fail(#cond, __FILE__, __LINE__))

inline std::string_view bytes_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// An input that stands for several files holds them one after the other, each ended by
// this line; the seed files show the form. Missing parts are empty.
inline constexpr std::string_view kPartSeparator = "\n--8<--\n";
std::vector<std::string> parts(std::string_view input, std::size_t count);

// Ways to split an input that a target feeds in pieces: up to eight split points are taken
// from the end of the input (before its bytes are taken from the start), and placed in
// any text by split_points, in order; every_byte splits between all bytes.
using SplitSeeds = std::vector<std::uint16_t>;
SplitSeeds take_split_seeds(FuzzedDataProvider& in);
std::vector<std::size_t> split_points(const SplitSeeds& seeds, std::size_t size);
std::vector<std::size_t> every_byte(std::size_t size);

// The splits a feeding target compares with the whole input: byte by byte, and at the
// input's own points.
std::vector<std::vector<std::size_t>> splits_to_compare(const SplitSeeds& seeds, std::size_t size);

// The pieces of bytes at the given points (which are in order and within it).
std::vector<std::string_view> pieces(std::string_view bytes, const std::vector<std::size_t>& points);

// Makes a fresh scratch directory the current directory, once per process (it is removed
// at exit), so targets may read and write the board's files by their plain names.
void enter_scratch_dir();

// Writes each named file of the scratch directory, or removes it when its content is
// null, so no file survives from the previous input.
struct FileContent {
  std::string name;
  const std::string* content;  // nullptr: the file is absent
};
void set_files(std::initializer_list<FileContent> files);

}  // namespace bx::fuzz
