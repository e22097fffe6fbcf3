// The reply text of a long list, written into one buffer sized up front.
//
// A list of thousands of records grows its text by doubling a dozen times on the way
// to its length, copying what was written each time and touching twice the memory it
// ends in. Here the first element's text sizes the room for all of them (and an
// eighth more); an element that runs longer only grows it as before. The text is
// exactly to_json_text of the vector.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/json_codec.hpp"

namespace vorlane {

template <class T>
std::string sized_list_json_text(const std::vector<T>& items) {
  JsonOut out;
  out.begin_array();
  const std::size_t start = out.text().size();
  for (std::size_t i = 0; i < items.size(); ++i) {
    write_json(out, items[i]);
    if (i == 0 && items.size() > 1) {
      const std::size_t each = out.text().size() - start + 1;  // and its comma
      const std::size_t rest = items.size() - 1;
      out.reserve(out.text().size() + each * rest + each * rest / 8 + 1);
    }
  }
  out.end_array();
  return out.take();
}

// The text of a record whose size lies in one long list of it (the points of a chart
// beside a few figures): the list's first element sizes the room for the whole list,
// with an eighth and a few kilobytes to spare for the rest. The text is exactly
// to_json_text of the value.
template <class T, class Item>
std::string sized_json_text(const T& value, const std::vector<Item>& long_list) {
  JsonOut out;
  if (long_list.size() > 1) {
    JsonOut first;
    write_json(first, long_list.front());
    const std::size_t each = first.text().size() + 1;  // and its comma
    out.reserve(each * long_list.size() + each * long_list.size() / 8 + 4096);
  }
  write_json(out, value);
  return out.take();
}

}  // namespace vorlane
