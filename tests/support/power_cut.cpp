/*
 * Models a disk and its cache as two maps from name to file id, one as processes see it and one as
 * the disk holds it, with a queue of folder changes between them. Each change updates the first
 * map at once and joins the queue; a folder flush replays its part of the queue into the second.
 * Bytes hang on the id, not the name, so a rename moves none. A crash state is the disk map plus a
 * chosen subset of the queue, with one possible content for each file that has cached writes.
 * Changes must be reported in the order they happen, since replay follows that order.
 */
#include "support/power_cut.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

namespace bx::test {
namespace {

// A write past the end fills the gap with zeros: "ab" with "xy" at offset 4 becomes "ab", two zero
// bytes, "xy". A cut ignores bytes and sets the length to offset, which also pads with zeros when
// offset is beyond the end.
std::string put(std::string s, std::uint64_t offset, std::string_view bytes, bool cut = false) {
  if (cut) {
    s.resize(offset);
    return s;
  }
  if (s.size() < offset + bytes.size()) s.resize(offset + bytes.size(), '\0');
  std::copy(bytes.begin(), bytes.end(), s.begin() + static_cast<std::ptrdiff_t>(offset));
  return s;
}

bool under(const std::string& name, const std::string& dir) {
  // The slash test keeps "music2/x" out of "music", and the size test keeps a folder from being
  // under itself.
  return name.size() > dir.size() && name.compare(0, dir.size(), dir) == 0 && name[dir.size()] == '/';
}

}  // namespace

std::string PowerModel::folder_of(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? "." : name.substr(0, slash);
}

PowerModel::PowerModel(const std::map<std::string, std::string>& files, const std::set<std::string>& dirs) {
  for (const auto& [name, bytes] : files) {
    const std::uint64_t id = next_id_++;
    // Starting content goes straight to synced and queues nothing, so cached() begins at 0.
    data_[id].synced = bytes;
    current_.names[name] = id;
  }
  current_.dirs = dirs;
  disk_ = current_;
}

// An unknown name is created on the spot, which queues a folder change too: a first write to a new
// name adds two to cached().
std::uint64_t PowerModel::id_of(const std::string& name) {
  const auto it = current_.names.find(name);
  if (it != current_.names.end()) return it->second;
  created(name);
  return current_.names.at(name);
}

void PowerModel::created(const std::string& name) {
  const std::uint64_t id = next_id_++;
  // The empty entry must exist even if nothing is ever written, because build() looks the id up
  // with at().
  data_[id];
  current_.names[name] = id;
  ops_.push_back({Kind::kLink, folder_of(name), name, "", id});
}

void PowerModel::wrote(const std::string& name, std::uint64_t offset, std::string_view bytes) {
  data_[id_of(name)].cached.push_back({offset, std::string(bytes)});
}

void PowerModel::cut(const std::string& name, std::uint64_t size) {
  data_[id_of(name)].cached.push_back({size, "", true});
}

void PowerModel::synced_file(const std::string& name) {
  Data& d = data_[id_of(name)];
  // Replayed in order, so the later of two overlapping writes wins. The file's name is not flushed
  // with it: a create still queued can be lost, and the file with it.
  for (const Write& w : d.cached) d.synced = put(d.synced, w.offset, w.bytes, w.cut);
  d.cached.clear();
}

void PowerModel::synced_range(const std::string& name, std::uint64_t offset, std::uint64_t size) {
  Data& d = data_[id_of(name)];
  std::vector<Write> still;
  for (const Write& w : d.cached) {
    // For offset 10 and size 10, four bytes at 12 are flushed, while four at 18 end at 22 and stay
    // cached. A cut stays cached whatever the range.
    const bool inside = !w.cut && w.offset >= offset && w.offset + w.bytes.size() <= offset + size;
    if (inside)
      d.synced = put(d.synced, w.offset, w.bytes, false);
    else
      still.push_back(w);
  }
  d.cached = std::move(still);
}

void PowerModel::renamed(const std::string& from, const std::string& to) {
  const std::uint64_t id = id_of(from);
  current_.names.erase(from);
  current_.names[to] = id;
  // Queued once, under the destination's folder; flushing only the source's folder leaves the
  // whole rename cached.
  ops_.push_back({Kind::kRename, folder_of(to), from, to, id});
}

void PowerModel::removed(const std::string& name) {
  if (!current_.names.erase(name)) return;
  ops_.push_back({Kind::kUnlink, folder_of(name), name, "", 0});
}

void PowerModel::made_dir(const std::string& name) {
  if (!current_.dirs.insert(name).second) return;
  ops_.push_back({Kind::kMkdir, folder_of(name), name, "", 0});
}

void PowerModel::removed_dir(const std::string& name) {
  const Op op{Kind::kRmdir, folder_of(name), name, "", 0};
  // Goes through apply() so that everything below the folder leaves the current view by the same
  // rule the disk view will follow.
  apply(op, current_);
  ops_.push_back(op);
}

void PowerModel::renamed_dir(const std::string& from, const std::string& to) {
  const Op op{Kind::kRenameDir, folder_of(to), from, to, 0};
  apply(op, current_);
  ops_.push_back(op);
}

void PowerModel::synced_folder(const std::string& dir) {
  std::vector<Op> left;
  for (const Op& op : ops_) {
    // Only an exact match is flushed: syncing "a" leaves changes inside "a/b" queued. The rest
    // keep their order.
    if (op.folder == dir)
      apply(op, disk_);
    else
      left.push_back(op);
  }
  ops_ = std::move(left);
}

void PowerModel::apply(const Op& op, Namespace& ns) {
  switch (op.kind) {
    case Kind::kLink: ns.names[op.a] = op.id; break;
    case Kind::kUnlink: ns.names.erase(op.a); break;
    case Kind::kRename:
      // Kept without the create before it, the rename still links the file it moved.
      ns.names.erase(op.a);
      ns.names[op.b] = op.id;
      break;
    case Kind::kMkdir: ns.dirs.insert(op.a); break;
    case Kind::kRmdir: {
      ns.dirs.erase(op.a);
      std::erase_if(ns.names, [&](const auto& e) { return under(e.first, op.a); });
      std::erase_if(ns.dirs, [&](const std::string& d) { return under(d, op.a); });
      break;
    }
    case Kind::kRenameDir: {
      std::map<std::string, std::uint64_t> names;
      // The part after op.a starts with its slash, so renaming "a" to "b" turns "a/x" into "b/x".
      // The map is rebuilt because its keys cannot change in place.
      for (const auto& [name, id] : ns.names) names[under(name, op.a) ? op.b + name.substr(op.a.size()) : name] = id;
      ns.names = std::move(names);
      std::set<std::string> dirs;
      for (const std::string& d : ns.dirs) dirs.insert(d == op.a || under(d, op.a) ? op.b + d.substr(op.a.size()) : d);
      ns.dirs = std::move(dirs);
      break;
    }
  }
}

std::vector<std::string> PowerModel::outcomes(const Data& d) {
  std::vector<std::string> out;
  const auto add = [&](std::string s) {
    // Duplicates are dropped but the insertion order stays, since callers choose an outcome by its
    // index.
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
  };
  const std::size_t m = d.cached.size();
  const auto applied = [&](const std::function<bool(std::size_t)>& kept) {
    std::string s = d.synced;
    for (std::size_t i = 0; i < m; ++i)
      if (kept(i)) s = put(s, d.cached[i].offset, d.cached[i].bytes, d.cached[i].cut);
    return s;
  };
  add(applied([](std::size_t) { return true; }));
  add(d.synced);
  // Up to 4 writes give at most 16 subsets, all tried. Beyond that, each write is lost alone, and
  // each prefix is kept: 5 writes cost 10 tries instead of 32.
  if (m <= 4) {
    for (std::size_t mask = 0; mask < (std::size_t{1} << m); ++mask) add(applied([&](std::size_t i) { return (mask >> i) & 1; }));
  } else {
    for (std::size_t j = 0; j < m; ++j) {
      add(applied([&](std::size_t i) { return i != j; }));
      add(applied([&](std::size_t i) { return i < j; }));
    }
  }
  // A write torn: the writes before it arrived, of it only the first L bytes, its end
  // either cut off or (the new length kept) zeros.
  for (std::size_t j = 0; j < m; ++j) {
    const std::string before = applied([&](std::size_t i) { return i < j; });
    const Write& w = d.cached[j];
    if (w.cut) continue;
    const std::size_t n = w.bytes.size();
    for (std::size_t keep : {std::size_t{1}, n / 2, n - 1}) {
      // For 10 bytes the torn lengths are 1, 5 and 9. For an empty write n - 1 wraps to a huge
      // value, which this test also rejects.
      if (keep == 0 || keep >= n) continue;
      add(put(before, w.offset, std::string_view(w.bytes).substr(0, keep)));
    }
    for (std::size_t keep : {std::size_t{0}, n / 2}) {
      if (n == 0) continue;
      add(put(before, w.offset, w.bytes.substr(0, keep) + std::string(n - keep, '\0')));
    }
  }
  return out;
}

std::size_t PowerModel::cached() const {
  std::size_t n = ops_.size();
  for (const auto& [id, d] : data_) n += d.cached.size();
  return n;
}

CrashState PowerModel::build(const std::vector<bool>& keep, const std::map<std::uint64_t, std::size_t>& pick,
                             const std::map<std::uint64_t, std::vector<std::string>>& options) const {
  CrashState state;
  Namespace ns = disk_;
  for (std::size_t j = 0; j < ops_.size(); ++j) {
    if (keep[j]) {
      apply(ops_[j], ns);
      continue;
    }
    const Op& op = ops_[j];
    // Indexed by the value of Kind, so the order must match the enum.
    static const char* const kinds[] = {"create ", "removal of ", "rename to ", "mkdir ", "rmdir ", "folder rename to "};
    state.how += std::string("lost the ") + kinds[static_cast<int>(op.kind)] +
                 (op.kind == Kind::kRename || op.kind == Kind::kRenameDir ? op.b : op.a) + "; ";
  }
  state.dirs = ns.dirs;
  for (const auto& [name, id] : ns.names) {
    bool reachable = true;
    // Climbs through the parents, "a/b" then "a" for "a/b/c"; a file is left out if one of them is
    // not on the disk.
    for (std::string f = folder_of(name); f != "." && reachable; f = folder_of(f)) reachable = ns.dirs.count(f) != 0;
    if (!reachable) continue;
    const auto opt = options.find(id);
    if (opt == options.end()) {
      const Data& d = data_.at(id);
      std::string s = d.synced;
      for (const Write& w : d.cached) s = put(s, w.offset, w.bytes, w.cut);
      state.files[name] = s;
      continue;
    }
    const std::size_t k = pick.at(id);
    state.files[name] = opt->second[k];
    if (k != 0) state.how += name + " holds outcome " + std::to_string(k) + " of its cached writes; ";
  }
  if (state.how.empty()) state.how = "lost nothing";
  return state;
}

std::vector<CrashState> PowerModel::crash_states(std::size_t limit, std::size_t sample, unsigned seed) const {
  std::map<std::uint64_t, std::vector<std::string>> options;
  for (const auto& [id, d] : data_)
    if (!d.cached.empty()) options[id] = outcomes(d);
  const std::size_t p = ops_.size();
  // A double, so many queued changes cannot overflow it. Three changes and one file with 4
  // outcomes make 32.
  double total = std::pow(2.0, static_cast<double>(p));
  for (const auto& [id, o] : options) total *= static_cast<double>(o.size());

  std::vector<CrashState> states;
  std::set<std::pair<std::map<std::string, std::string>, std::set<std::string>>> seen;
  const auto take = [&](const std::vector<bool>& keep, const std::map<std::uint64_t, std::size_t>& pick) {
    CrashState s = build(keep, pick, options);
    // Different losses can leave the same disk; the first one found supplies the description.
    if (seen.insert({s.files, s.dirs}).second) states.push_back(std::move(s));
  };
  const auto all = [&](std::size_t k) {
    std::map<std::uint64_t, std::size_t> pick;
    // Index 0 is everything arrived. The clamp is for a file with fewer outcomes than k + 1.
    for (const auto& [id, o] : options) pick[id] = std::min(k, o.size() - 1);
    return pick;
  };

  if (total <= static_cast<double>(limit)) {
    // Every combination, counted in mixed radix: the folder changes, then each file.
    std::vector<bool> keep(p, false);
    std::map<std::uint64_t, std::size_t> pick = all(0);
    for (;;) {
      take(keep, pick);
      std::size_t j = 0;
      for (; j < p; ++j) {
        // Binary counting: a flag turned on ends the step, one turned off carries to the next. Two
        // flags run 00, 10, 01, 11, and then the carry moves the first file to its next outcome.
        // The loop ends when the last file wraps as well.
        keep[j] = !keep[j];
        if (keep[j]) break;
      }
      if (j < p) continue;
      auto it = pick.begin();
      for (; it != pick.end(); ++it) {
        if (++it->second < options.at(it->first).size()) break;
        it->second = 0;
      }
      if (it == pick.end()) break;
    }
    return states;
  }

  const std::vector<bool> none(p, false), every(p, true);
  // From here limit no longer bounds the result: its size follows the number of changes and
  // outcomes, plus sample.
  take(none, all(1));
  take(every, all(0));
  for (std::size_t j = 0; j < p; ++j) {
    std::vector<bool> but = every, only = none;
    but[j] = false;
    only[j] = true;
    take(but, all(0));
    take(only, all(1));
  }
  for (const auto& [id, o] : options)
    for (std::size_t k = 0; k < o.size(); ++k) {
      // Each outcome is tried against both extremes, everything else arrived and everything else
      // lost.
      std::map<std::uint64_t, std::size_t> pick = all(0);
      pick[id] = k;
      take(every, pick);
      pick = all(1);
      pick[id] = k;
      take(none, pick);
    }
  std::mt19937 rng(seed);
  // Draws that repeat a known disk are not replaced, so fewer than sample may be added.
  for (std::size_t n = 0; n < sample; ++n) {
    std::vector<bool> keep(p);
    for (std::size_t j = 0; j < p; ++j) keep[j] = (rng() & 1) != 0;
    std::map<std::uint64_t, std::size_t> pick;
    for (const auto& [id, o] : options) pick[id] = rng() % o.size();
    take(keep, pick);
  }
  return states;
}

}  // namespace bx::test
