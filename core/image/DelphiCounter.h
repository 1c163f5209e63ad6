// Counts occurrences of 64-bit keys in a small open-addressing table and
// lists them in slot order. That order is a pure function of the sequence of
// increments (hash, linear probing, growth history); region effects resolve
// ties and build output from it, so it is part of their pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace gr {

class DelphiCounter {
 public:
  // Adds 1 to the count of key, inserting it with count 1 when it is new.
  void Increment(uint64_t key) { Increment(key, 1); }
  // The same as by (at least 1) increments of key one after another.
  void Increment(uint64_t key, int32_t by);

  // The used slots, in slot order, read from the arrays as they are while
  // the enumeration runs; every enumeration starts again at slot 0.
  class ItemRange;
  ItemRange Items() const;

  // The key of each slot and its count (0 marks a free slot); the capacity is
  // 0 or a power of two of at least 4, at most half of it used.
  std::vector<uint64_t> Keys;
  std::vector<int32_t> Counts;
  int32_t Count = 0;

 private:
  // The slot holding key, or the free slot where it would go.
  int FindSlot(uint64_t key) const;
  void Grow();
};

class DelphiCounter::ItemRange {
 public:
  class Iterator {
   public:
    using value_type = std::pair<uint64_t, int32_t>;
    using difference_type = std::ptrdiff_t;
    Iterator(const DelphiCounter* counter, size_t slot) : counter_(counter), slot_(slot) { Skip(); }
    value_type operator*() const { return {counter_->Keys[slot_], counter_->Counts[slot_]}; }
    Iterator& operator++() {
      ++slot_;
      Skip();
      return *this;
    }
    bool operator==(const Iterator& other) const { return slot_ == other.slot_; }

   private:
    void Skip() {
      while (slot_ < counter_->Counts.size() && counter_->Counts[slot_] <= 0) ++slot_;
    }
    const DelphiCounter* counter_;
    size_t slot_;
  };

  explicit ItemRange(const DelphiCounter* counter) : counter_(counter) {}
  Iterator begin() const { return Iterator(counter_, 0); }
  Iterator end() const { return Iterator(counter_, counter_->Counts.size()); }

 private:
  const DelphiCounter* counter_;
};

inline DelphiCounter::ItemRange DelphiCounter::Items() const { return ItemRange(this); }

}  // namespace gr
