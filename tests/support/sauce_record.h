// A SAUCE record as art editors append it after a file's byte 26, for tests.
#pragma once

#include <cstdint>
#include <string>

namespace bx::test {

// 128 bytes: "SAUCE00", blank texts, the date, the art's size, the types and the flags.
inline std::string sauce_record(std::uint8_t data_type, std::uint8_t file_type,
                                std::uint8_t flags) {
  std::string r = "SAUCE00";
  r += std::string(35, ' ') + std::string(20, ' ') + std::string(20, ' ');  // title, author, group
  r += "20261224";
  r += std::string(4, '\0');  // file size, unused by the door
  r += static_cast<char>(data_type);
  r += static_cast<char>(file_type);
  r += std::string("\x50\x00\x19\x00", 4) + std::string(4, '\0');  // 80 columns, 25 rows
  r += '\0';  // no comment block
  r += static_cast<char>(flags);
  r += std::string(22, '\0');
  return r;
}

}  // namespace bx::test
