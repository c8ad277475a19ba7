/*
 * Searches entries from the front, so lookup takes linear time; setting a known key replaces its
 * value in place and keeps its position.
 */
#include "platform/value.h"

namespace pendra::platform {

const Value* Dict::find(std::string_view key) const {
  for (const auto& [k, v] : entries) {
    if (k == key) return &v;
  }
  return nullptr;
}

Value* Dict::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Dict&>(*this).find(key));
}

void Dict::set(std::string key, Value value) {
  for (auto& [k, v] : entries) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  // Appending may reallocate, which invalidates pointers obtained from find.
  entries.emplace_back(std::move(key), std::move(value));
}

}  // namespace pendra::platform
