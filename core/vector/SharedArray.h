// The arrays of a vector picture: immutable, shared between the copies of a
// picture, and compared by identity (two pictures are equal only when they
// hold the very same array).
#pragma once

#include <memory>
#include <vector>

namespace gr {

template <typename T>
using SharedArray = std::shared_ptr<const std::vector<T>>;

// Takes the items into a new shared array.
template <typename T>
SharedArray<T> MakeArray(std::vector<T> items) {
  return std::make_shared<const std::vector<T>>(std::move(items));
}

// The one empty array of a type, so that default values compare equal.
template <typename T>
const SharedArray<T>& EmptyArray() {
  static const SharedArray<T> empty = std::make_shared<const std::vector<T>>();
  return empty;
}

// The items of an array; a missing array reads as empty.
template <typename T>
const std::vector<T>& Items(const SharedArray<T>& array) {
  return array ? *array : *EmptyArray<T>();
}

}  // namespace gr
