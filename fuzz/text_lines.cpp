// The text-line reader: a byte 26 ends the data; the file reader gives the lines the
// splitter gives; and lines without line-end bytes, written with CR LF, read back the same.
#include "files/text_files.h"
#include "fuzz.h"
#include "ground/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bx::fuzz::enter_scratch_dir();
  const std::string bytes(bx::fuzz::bytes_of(data, size));
  const std::vector<std::string> lines = bx::split_text_lines(bytes);

  const std::size_t eof = bytes.find('\x1a');
  if (eof != std::string::npos) FUZZ_CHECK(bx::split_text_lines(bytes.substr(0, eof)) == lines);
  for (const std::string& line : lines) FUZZ_CHECK(line.find('\x1a') == std::string::npos);

  bx::fuzz::set_files({{"lines.txt", &bytes}});
  bx::TextReader reader("lines.txt");
  std::vector<std::string> read;
  while (!reader.at_end()) read.push_back(reader.read_line());
  FUZZ_CHECK(read == lines);
  bool past_end = false;
  try {
    reader.read_line();
  } catch (const bx::DoorError& e) {
    past_end = e.number == bx::err::kPastEnd;
  }
  FUZZ_CHECK(past_end);

  std::vector<std::string> plain;
  for (const std::string& line : lines) {
    std::string p;
    for (char c : line)
      if (c != '\r' && c != '\n') p += c;
    plain.push_back(p);
  }
  FUZZ_CHECK(bx::split_text_lines(bx::join_crlf(plain)) == plain);
  return 0;
}
