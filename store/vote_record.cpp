#include "store/vote_record.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>

namespace bx {
namespace {

constexpr std::string_view kMagic = "BXV1";
constexpr std::string_view kHeaderStart = "Ballotrix vote record\r\nversion 1\r\nslot size 512\r\nslots ";
constexpr std::size_t kNameAt = 208;  // after the fixed fields
constexpr std::size_t kSumAt = kRecordSlotSize - 8;
static_assert(kNameAt + kLongestSlotName <= kSumAt);

void put64(std::string& s, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

std::uint64_t get64(std::string_view s, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

// A checksum against torn and stray writes (not against forgery), eight bytes a step:
// FNV-1a's scheme over little-endian words, each mixed by a multiply and a shift.
std::uint64_t slot_sum(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ull;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    h = (h ^ get64(bytes, i)) * 1099511628211ull;
    h ^= h >> 29;
  }
  for (; i < bytes.size(); ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
  return h;
}

// Counts are kept as doubles, as doors before typed counts wrote them: every count the
// door holds is one exactly (a whole count up to 2^53, a fraction of three decimals as
// the nearest double, from which its thousandths come back).
void put_counts(std::string& s, std::size_t at, const Counts& c) {
  for (std::size_t k = 0; k < c.size(); ++k) {
    const double votes = c[k].votes();
    std::uint64_t bits = 0;
    std::memcpy(&bits, &votes, sizeof bits);
    put64(s, at + 8 * k, bits);
  }
}

// The counts, or none when one is no count the door holds (no slot of a door's, then).
std::optional<Counts> get_counts(std::string_view s, std::size_t at) {
  Counts c{};
  for (std::size_t k = 0; k < c.size(); ++k) {
    const std::uint64_t bits = get64(s, at + 8 * k);
    double votes = 0;
    std::memcpy(&votes, &bits, sizeof bits);
    if (!std::isfinite(votes) || std::fabs(votes) > static_cast<double>(kMaxExactWhole)) return std::nullopt;
    const Count count = Count::in_thousandths(std::llround(votes * 1000));
    if (count.votes() != votes) return std::nullopt;
    c[k] = count;
  }
  return c;
}

}  // namespace

std::string record_header(std::size_t slots) {
  std::string h = std::string(kHeaderStart) + std::to_string(slots) + "\r\n" +
                  "This file is the board's lock and the record of its latest votes: leave it in place.\r\n";
  h.resize(kRecordHeaderSize, '\0');
  return h;
}

std::optional<std::size_t> record_slots(std::string_view header) {
  if (header.size() < kRecordHeaderSize || !header.starts_with(kHeaderStart)) return std::nullopt;
  const std::string_view rest = header.substr(kHeaderStart.size());
  std::size_t n = 0;
  const auto r = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (r.ec != std::errc() || n < 2 || n > kMostRecordSlots || header.substr(0, kRecordHeaderSize) != record_header(n))
    return std::nullopt;
  return n;
}

std::string slot_bytes(const RecordSlot& slot) {
  std::string s(kRecordSlotSize, '\0');
  std::copy(kMagic.begin(), kMagic.end(), s.begin());
  s[4] = static_cast<char>(slot.kind);
  s[5] = slot.line_end_first ? 1 : 0;
  put64(s, 8, slot.seq);
  put64(s, 16, slot.checkpoint);
  put64(s, 24, slot.registry_size);
  put64(s, 32, slot.name.size());
  put_counts(s, 40, slot.before);
  put_counts(s, 120, slot.after);
  std::copy(slot.name.begin(), slot.name.end(), s.begin() + kNameAt);
  put64(s, kSumAt, slot_sum(std::string_view(s).substr(0, kSumAt)));
  return s;
}

std::optional<RecordSlot> parse_slot(std::string_view s) {
  if (s.size() < kRecordSlotSize || !s.starts_with(kMagic)) return std::nullopt;
  if (get64(s, kSumAt) != slot_sum(s.substr(0, kSumAt))) return std::nullopt;
  RecordSlot slot;
  const auto kind = static_cast<RecordSlot::Kind>(s[4]);
  if (kind != RecordSlot::Kind::kVote && kind != RecordSlot::Kind::kCheckpoint) return std::nullopt;
  const std::uint64_t length = get64(s, 32);
  if (length > kLongestSlotName) return std::nullopt;
  slot.kind = kind;
  slot.line_end_first = s[5] != 0;
  slot.seq = get64(s, 8);
  slot.checkpoint = get64(s, 16);
  slot.registry_size = get64(s, 24);
  const std::optional<Counts> before = get_counts(s, 40), after = get_counts(s, 120);
  if (!before || !after) return std::nullopt;
  slot.before = *before;
  slot.after = *after;
  slot.name = s.substr(kNameAt, length);
  if (slot.seq == 0) return std::nullopt;
  return slot;
}

std::uint64_t Record::checkpoint() const {
  std::uint64_t c = 0;
  for (const RecordSlot& s : valid) c = std::max(c, s.kind == RecordSlot::Kind::kCheckpoint ? s.seq : s.checkpoint);
  return c;
}

std::vector<const RecordSlot*> Record::pending() const {
  const std::uint64_t c = checkpoint();
  std::vector<const RecordSlot*> out;
  for (const RecordSlot& s : valid)
    if (s.seq > c && s.kind == RecordSlot::Kind::kVote) out.push_back(&s);
  return out;
}

Record parse_record(std::string_view bytes) {
  Record r;
  if (bytes.size() < kRecordStart + kRecordHeaderSize) return r;
  r.slots = record_slots(bytes.substr(kRecordStart, kRecordHeaderSize));
  if (!r.slots) return r;
  // The slots by the number they claim, the latest first; each is checked whole only
  // until the checkpoint the latest whole one knows of: older slots are not needed.
  std::vector<std::pair<std::uint64_t, std::size_t>> claimed;
  for (std::size_t i = 0; i < *r.slots; ++i) {
    const std::size_t at = kRecordStart + kRecordHeaderSize + i * kRecordSlotSize;
    if (at + kRecordSlotSize > bytes.size()) break;
    if (bytes.substr(at, kMagic.size()) == kMagic) claimed.emplace_back(get64(bytes, at + 8), at);
  }
  std::sort(claimed.begin(), claimed.end(), std::greater<>());
  std::optional<std::uint64_t> checkpoint;
  for (const auto& [seq, at] : claimed) {
    if (checkpoint && seq <= *checkpoint) break;
    std::optional<RecordSlot> s = parse_slot(bytes.substr(at, kRecordSlotSize));
    // A slot is where its number puts it; one elsewhere is no slot of this record.
    if (!s || slot_offset(s->seq, *r.slots) != at) continue;
    if (!checkpoint) checkpoint = s->kind == RecordSlot::Kind::kCheckpoint ? s->seq : s->checkpoint;
    r.valid.push_back(std::move(*s));
  }
  std::reverse(r.valid.begin(), r.valid.end());
  return r;
}

}  // namespace bx
