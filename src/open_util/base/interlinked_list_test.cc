/*
 * Checks that one object can sit in two lists at once through separate link pairs, that removal at
 * the head, middle and tail repairs the links, and that removing from an empty list is fatal.
 */
#include "open_util/base/interlinked_list.h"

#include <vector>

#include <gtest/gtest.h>

namespace velantra {
namespace {

struct Item : InterlinkedListNode<Item, 2> {
  explicit Item(int v) : value(v) {}
  int value;
};

std::vector<int> Walk(const InterlinkedList<Item, 2>& list, int index) {
  std::vector<int> out;
  for (Item* i = list.Head(index); i; i = i->next(index)) out.push_back(i->value);
  return out;
}

TEST(InterlinkedListTest, MembersSitInSeveralListsIndependently) {
  Item a(1), b(2), c(3);
  InterlinkedList<Item, 2> list;
  list.Append(&a, 0);
  list.Append(&b, 0);
  list.Append(&c, 0);
  list.Append(&c, 1);
  list.Append(&a, 1);
  EXPECT_EQ(Walk(list, 0), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Walk(list, 1), (std::vector<int>{3, 1}));

  list.Remove(&b, 0);  // middle
  list.Remove(&a, 0);  // head
  EXPECT_EQ(Walk(list, 0), (std::vector<int>{3}));
  list.Remove(&a, 1);  // tail
  EXPECT_EQ(Walk(list, 1), (std::vector<int>{3}));
  EXPECT_EQ(list.Size(0), 1);
  EXPECT_EQ(list.Size(1), 1);
  // Removal clears the member's links, which the debug check in Append needs before it accepts the
  // member again.
  EXPECT_EQ(b.next(0), nullptr);
  list.Remove(&c, 0);
  list.Remove(&c, 1);
  EXPECT_TRUE(list.Empty(0));
  EXPECT_EQ(list.Head(1), nullptr);
}

TEST(InterlinkedListDeathTest, RemovingFromAnEmptyListIsFatal) {
  Item a(1);
  InterlinkedList<Item, 2> list;
  // The expected text is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(list.Remove(&a, 0), "Size\\(index\\) > 0");
}

}  // namespace
}  // namespace velantra
