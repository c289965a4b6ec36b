// The fake disk's tables by name, which take the store's constants (a FileName, with its
// rules) wherever they take a name, as a test writes fs.files[kTallyFile].
#pragma once

#include <map>
#include <set>
#include <string>

#include "files/file_system.h"

namespace bx::test {

// Lets a test name an entry by string literal, std::string or FileName alike. Each overload turns
// its argument into the std::string key that the base container stores. The using-declarations
// keep the base's own overloads visible, which the ones declared here would otherwise hide.
template <class Value>
struct ByName : std::map<std::string, Value> {
  using Base = std::map<std::string, Value>;
  using Base::Base;
  ByName() = default;
  // Inheriting the base's constructors leaves out its copy constructor, so a plain map converts to
  // this type only through this one.
  ByName(const Base& b) : Base(b) {}
  using Base::at;
  using Base::count;
  using Base::erase;
  using Base::find;
  using Base::operator[];
  // An absent name is added with a default Value, as in std::map; use at, which throws, or count
  // to look without adding.
  Value& operator[](const char* name) { return Base::operator[](name); }
  Value& operator[](const FileName& name) { return Base::operator[](std::string(name)); }
  Value& at(const char* name) { return Base::at(name); }
  Value& at(const FileName& name) { return Base::at(std::string(name)); }
  const Value& at(const char* name) const { return Base::at(name); }
  const Value& at(const FileName& name) const { return Base::at(std::string(name)); }
  std::size_t count(const char* name) const { return Base::count(name); }
  std::size_t count(const FileName& name) const { return Base::count(std::string(name)); }
  std::size_t erase(const char* name) { return Base::erase(name); }
  std::size_t erase(const FileName& name) { return Base::erase(std::string(name)); }
};

struct NameSet : std::set<std::string> {
  using Base = std::set<std::string>;
  using Base::Base;
  NameSet() = default;
  NameSet(const Base& b) : Base(b) {}
  using Base::count;
  using Base::insert;
  std::size_t count(const char* name) const { return Base::count(name); }
  std::size_t count(const FileName& name) const { return Base::count(std::string(name)); }
  // The returned pair's bool is false when the name was already in the set.
  auto insert(const char* name) { return Base::insert(name); }
  auto insert(const FileName& name) { return Base::insert(std::string(name)); }
};

}  // namespace bx::test
