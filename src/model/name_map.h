#pragma once
// A table of records by name that walks in name order, like std::map, but
// finds a name by hashing and walks without chasing tree links: a large
// pipeline's jobs are looked up and walked many times over, and a tree of
// tens of thousands of names made both a string of cache misses.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace model {

template <typename T>
class NameMap {
 public:
  using value_type = std::pair<const std::string, T>;

  NameMap() = default;
  NameMap(const NameMap& other) { copyFrom(other); }
  NameMap& operator=(const NameMap& other) {
    if (this != &other) {
      clear();
      copyFrom(other);
    }
    return *this;
  }
  NameMap(NameMap&& other) noexcept
      : items_(std::move(other.items_)),
        slots_(std::move(other.slots_)),
        order_(std::move(other.order_)),
        sorted_(other.sorted_.load()) {
    other.clear();
  }
  NameMap& operator=(NameMap&& other) noexcept {
    if (this != &other) {
      items_ = std::move(other.items_);
      slots_ = std::move(other.slots_);
      order_ = std::move(other.order_);
      sorted_ = other.sorted_.load();
      other.clear();
    }
    return *this;
  }

  template <bool Const>
  class basic_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = NameMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;

    basic_iterator() = default;
    basic_iterator(pointer p, const uint32_t* at, const NameMap* map) : p_(p), at_(at), map_(map) {}
    // An iterator converts to its const form.
    template <bool C = Const, typename = std::enable_if_t<C>>
    basic_iterator(const basic_iterator<false>& other) : p_(other.p_), at_(other.at_), map_(other.map_) {}

    reference operator*() const { return *p_; }
    pointer operator->() const { return p_; }
    basic_iterator& operator++();
    basic_iterator operator++(int) {
      basic_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const basic_iterator& a, const basic_iterator& b) { return a.p_ == b.p_; }

   private:
    friend class NameMap;
    template <bool>
    friend class basic_iterator;
    pointer p_ = nullptr;           // nullptr: the end
    const uint32_t* at_ = nullptr;  // its place in the name order; nullptr until walked from
    const NameMap* map_ = nullptr;
  };
  using iterator = basic_iterator<false>;
  using const_iterator = basic_iterator<true>;

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() {
    items_.clear();
    slots_.clear();
    order_.clear();
    sorted_ = true;
  }

  iterator begin() { return walkFrom<false>(); }
  iterator end() { return {}; }
  const_iterator begin() const { return walkFrom<true>(); }
  const_iterator end() const { return {}; }

  iterator find(std::string_view name) {
    const uint32_t at = lookup(name);
    return at == kNone ? end() : iterator(&items_[at], nullptr, this);
  }
  const_iterator find(std::string_view name) const {
    const uint32_t at = lookup(name);
    return at == kNone ? end() : const_iterator(&items_[at], nullptr, this);
  }
  bool contains(std::string_view name) const { return lookup(name) != kNone; }
  size_t count(std::string_view name) const { return contains(name) ? 1 : 0; }

  T& at(std::string_view name) {
    const uint32_t at = lookup(name);
    if (at == kNone) throw std::out_of_range("NameMap::at");
    return items_[at].second;
  }
  const T& at(std::string_view name) const {
    const uint32_t at = lookup(name);
    if (at == kNone) throw std::out_of_range("NameMap::at");
    return items_[at].second;
  }

  template <typename... Args>
  std::pair<iterator, bool> try_emplace(const std::string& name, Args&&... args) {
    const size_t h = hashOf(name);
    if (const uint32_t have = lookup(name, h); have != kNone) return {iterator(&items_[have], nullptr, this), false};
    const auto at = static_cast<uint32_t>(items_.size());
    value_type& added = items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                                            std::forward_as_tuple(std::forward<Args>(args)...));
    if (2 * items_.size() > slots_.size()) {
      grow();
    } else {
      place(h, at);
    }
    if (!order_.empty() && sorted_.load(std::memory_order_relaxed) && items_[order_.back()].first > added.first) {
      sorted_.store(false, std::memory_order_relaxed);
    }
    order_.push_back(at);
    return {iterator(&added, nullptr, this), true};
  }
  template <typename V>
  std::pair<iterator, bool> emplace(const std::string& name, V&& v) {
    return try_emplace(name, std::forward<V>(v));
  }
  template <typename V>
  std::pair<iterator, bool> insert_or_assign(const std::string& name, V&& v) {
    auto [it, added] = try_emplace(name, std::forward<V>(v));
    if (!added) it->second = std::forward<V>(v);
    return {it, added};
  }
  T& operator[](const std::string& name) { return try_emplace(name).first->second; }

 private:
  void copyFrom(const NameMap& other) {
    for (const auto& [name, v] : other) try_emplace(name, v);
  }

  // Names are usually added out of order and walked only once all are in,
  // so the order is settled on the first walk after an addition. Several
  // threads may walk at once; one of them sorts.
  void settle() const {
    if (sorted_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(sorting_);
    if (sorted_.load(std::memory_order_relaxed)) return;
    std::sort(order_.begin(), order_.end(),
              [this](uint32_t a, uint32_t b) { return items_[a].first < items_[b].first; });
    sorted_.store(true, std::memory_order_release);
  }

  // Lookups probe a flat table of (hash, place) pairs, at most half full:
  // usually one cache line, then the one key compared.
  struct Slot {
    uint32_t Hash = 0;
    uint32_t At = kNone;
  };
  static constexpr uint32_t kNone = UINT32_MAX;

  static size_t hashOf(std::string_view name) { return std::hash<std::string_view>{}(name); }

  uint32_t lookup(std::string_view name) const { return slots_.empty() ? kNone : lookup(name, hashOf(name)); }
  uint32_t lookup(std::string_view name, size_t h) const {
    if (slots_.empty()) return kNone;
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.At == kNone) return kNone;
      if (s.Hash == static_cast<uint32_t>(h) && items_[s.At].first == name) return s.At;
    }
  }

  void place(size_t h, uint32_t at) {
    const size_t mask = slots_.size() - 1;
    size_t i = h & mask;
    while (slots_[i].At != kNone) i = (i + 1) & mask;
    slots_[i] = Slot{static_cast<uint32_t>(h), at};
  }

  void grow() {
    slots_.assign(std::max<size_t>(16, slots_.size() * 2), Slot{});
    for (uint32_t at = 0; at < items_.size(); ++at) place(hashOf(items_[at].first), at);
  }

  template <bool Const>
  basic_iterator<Const> walkFrom() const {
    settle();
    if (order_.empty()) return {};
    return basic_iterator<Const>(const_cast<value_type*>(&items_[order_.front()]), order_.data(), this);
  }

  std::deque<value_type> items_;
  std::vector<Slot> slots_;
  mutable std::vector<uint32_t> order_;
  mutable std::atomic<bool> sorted_{true};
  mutable std::mutex sorting_;
};

template <typename T>
template <bool Const>
auto NameMap<T>::basic_iterator<Const>::operator++() -> basic_iterator& {
  // An iterator from find() or an insertion learns its place in the
  // order when it is first walked on.
  if (at_ == nullptr) {
    map_->settle();
    const auto& order = map_->order_;
    at_ = &*std::lower_bound(order.begin(), order.end(), p_->first,
                             [this](uint32_t i, const std::string& name) { return map_->items_[i].first < name; });
  }
  ++at_;
  if (at_ == map_->order_.data() + map_->order_.size()) {
    p_ = nullptr;
  } else {
    p_ = const_cast<pointer>(&map_->items_[*at_]);
  }
  return *this;
}

}  // namespace model
