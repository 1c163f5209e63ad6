// The program's own in-place quicksort. It is not stable, and callers whose
// comparison has no tie-break of its own see the order in which it leaves
// equal elements, so every comparison and swap happens in a fixed sequence.
#pragma once

#include <utility>
#include <vector>

namespace gr::Sorting {

// Sorts a[lo ... hi] (inclusive) into ascending order of compare, which
// returns a negative number, 0 or a positive number. The scans compare an
// element with a copy of the middle element's value, element first; the
// recursion takes the smaller part and the loop the larger one, so the depth
// stays near log2 of the length. A comparison that is not a consistent order
// (NaN keys) leaves some order, never a read outside the segment.
template <typename T, typename Compare>
void QuickSort(T* a, Compare&& compare, int lo, int hi) {
  while (lo < hi) {
    if (hi - lo == 1) {
      if (compare(a[lo], a[hi]) > 0) std::swap(a[lo], a[hi]);
      return;
    }
    const T pivot = a[lo + ((hi - lo) >> 1)];
    int i = lo;
    int j = hi;
    do {
      // The bounds only matter for a comparison that contradicts itself (a
      // NaN key): a consistent one stops both scans inside the segment, with
      // exactly the same calls.
      while (compare(a[i], pivot) < 0 && i < hi) ++i;
      while (compare(a[j], pivot) > 0 && j > lo) --j;
      if (i <= j) {
        if (i != j) std::swap(a[i], a[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (j - lo <= hi - i) {
      if (lo < j) QuickSort(a, compare, lo, j);
      lo = i;
    } else {
      if (i < hi) QuickSort(a, compare, i, hi);
      hi = j;
    }
  }
}

template <typename T, typename Compare>
void QuickSort(std::vector<T>& a, Compare&& compare, int lo, int hi) {
  QuickSort(a.data(), compare, lo, hi);
}

// The whole vector; 0 or 1 elements are left untouched.
template <typename T, typename Compare>
void QuickSort(std::vector<T>& a, Compare&& compare) {
  QuickSort(a.data(), compare, 0, static_cast<int>(a.size()) - 1);
}

}  // namespace gr::Sorting
