// The vote record kept in plx.lck: a header and a ring of fixed-size slots, one a vote,
// each written in place with one pwrite and made durable with one fdatasync through the
// descriptor that holds the board's lock. A vote is committed once its slot is on the
// disk; plx.vot and voters.dat are its consequences, brought up to date without a flush
// and flushed together at a checkpoint. See vote_store.h for how they are used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/tally.h"

namespace bx {

// Where the record begins in plx.lck: the registry's note (registry.h) comes first.
inline constexpr std::size_t kRecordStart = 512;
inline constexpr std::size_t kRecordHeaderSize = 512;
inline constexpr std::size_t kRecordSlotSize = 512;
// The slots of a record made now; a record keeps the number its header names.
inline constexpr std::size_t kRecordSlots = 32;
inline constexpr std::size_t kMostRecordSlots = 1024;
// The longest name a slot holds; a longer one is committed without the record.
inline constexpr std::size_t kLongestSlotName = 296;

struct RecordSlot {
  enum class Kind : std::uint8_t { kVote = 1, kCheckpoint = 2 };
  Kind kind = Kind::kVote;
  std::uint64_t seq = 0;
  // Every slot up to this one is in plx.vot and voters.dat on the disk (a checkpoint
  // slot names itself).
  std::uint64_t checkpoint = 0;
  // Of a vote: voters.dat's length before the name was appended, whether a line end went
  // before the name, the name, and the counts before and after it.
  std::uint64_t registry_size = 0;
  bool line_end_first = false;
  std::string name;
  Counts before{};
  Counts after{};
  // The bytes the vote appended to voters.dat.
  std::string line() const { return (line_end_first ? "\r\n" : "") + name + "\r\n"; }
};

// A new record's header, naming its slot count.
std::string record_header(std::size_t slots);
// The slot count a header names; none for bytes that are no record's header.
std::optional<std::size_t> record_slots(std::string_view header);

// A slot's bytes, exactly kRecordSlotSize of them, with a checksum over them.
std::string slot_bytes(const RecordSlot& slot);
// The slot the bytes hold; none for a blank, torn or damaged slot.
std::optional<RecordSlot> parse_slot(std::string_view bytes);

// Where slot seq goes in a record of n slots.
inline std::uint64_t slot_offset(std::uint64_t seq, std::size_t n) {
  return kRecordStart + kRecordHeaderSize + (seq % n) * kRecordSlotSize;
}

// A record read back: its slot count (none when plx.lck holds no record yet) and its
// whole slots, in sequence order.
struct Record {
  std::optional<std::size_t> slots;
  std::vector<RecordSlot> valid;
  std::uint64_t latest() const { return valid.empty() ? 0 : valid.back().seq; }
  // The highest checkpoint any whole slot knows of.
  std::uint64_t checkpoint() const;
  // The votes after the checkpoint, in order: what the files may still lack on the disk.
  std::vector<const RecordSlot*> pending() const;
};
// plx.lck's bytes from its start.
Record parse_record(std::string_view bytes);

}  // namespace bx
