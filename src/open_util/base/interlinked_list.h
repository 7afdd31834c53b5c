// Intrusive doubly linked lists: a member derives from InterlinkedListNode
// and can sit in up to N lists at once, one link pair per list index, with
// no allocation on insert or removal.
#pragma once

#include <array>
#include <cstdint>

#include <glog/logging.h>

namespace velantra {

template <typename T, int N = 1>
class InterlinkedListNode {
 public:
  InterlinkedListNode() {
    next_.fill(nullptr);
    prev_.fill(nullptr);
  }
  // Does not unlink: the owner removes members before destroying them.
  virtual ~InterlinkedListNode() = default;

  T* next(int index) const { return next_[index]; }
  T* prev(int index) const { return prev_[index]; }

 private:
  template <typename, int>
  friend class InterlinkedList;
  std::array<T*, N> next_;
  std::array<T*, N> prev_;
};

template <typename T, int N = 1>
class InterlinkedList {
 public:
  InterlinkedList() {
    head_.fill(nullptr);
    tail_.fill(nullptr);
    size_.fill(0);
  }
  InterlinkedList(const InterlinkedList&) = delete;
  InterlinkedList& operator=(const InterlinkedList&) = delete;

  int64_t Size(int index = 0) const { return size_[index]; }
  bool Empty(int index = 0) const { return size_[index] == 0; }

  // Oldest member first; null for an empty list.
  T* Head(int index = 0) const { return head_[index]; }
  T* Tail(int index = 0) const { return tail_[index]; }

  void Append(T* member, int index = 0) {
    Node* node = member;
    DCHECK(node->next_[index] == nullptr && node->prev_[index] == nullptr &&
           head_[index] != member)
        << "member already linked";
    node->prev_[index] = tail_[index];
    node->next_[index] = nullptr;
    if (tail_[index]) {
      static_cast<Node*>(tail_[index])->next_[index] = member;
    } else {
      head_[index] = member;
    }
    tail_[index] = member;
    ++size_[index];
  }

  void Remove(T* member, int index = 0) {
    CHECK_GT(Size(index), 0) << "Size(index) > 0";
    Node* node = member;
    T* prev = node->prev_[index];
    T* next = node->next_[index];
    if (prev) {
      static_cast<Node*>(prev)->next_[index] = next;
    } else {
      head_[index] = next;
    }
    if (next) {
      static_cast<Node*>(next)->prev_[index] = prev;
    } else {
      tail_[index] = prev;
    }
    node->next_[index] = nullptr;
    node->prev_[index] = nullptr;
    --size_[index];
  }

 private:
  using Node = InterlinkedListNode<T, N>;
  std::array<T*, N> head_;
  std::array<T*, N> tail_;
  std::array<int64_t, N> size_;
};

}  // namespace velantra
