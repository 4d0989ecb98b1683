/*
 * Checks that a form with a parent fills it before and after a resize, and that one without is a
 * window.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "hq/ui/child_form.h"

namespace norvex {
namespace {

TEST(ChildForm, AChildFillsItsParentAndFollowsItsSize) {
  QWidget parent;
  parent.resize(300, 200);
  TChildForm child(&parent);
  EXPECT_TRUE(child.IsChild());
  EXPECT_FALSE(child.isWindow());
  EXPECT_EQ(child.geometry(), parent.contentsRect());
  parent.show();
  parent.resize(420, 260);
  // Lets pending events run, so the parent's resize has reached the child.
  QApplication::processEvents();
  EXPECT_EQ(child.geometry(), QRect(0, 0, 420, 260));
  EXPECT_TRUE(child.CanChange());

  TChildForm alone;
  EXPECT_FALSE(alone.IsChild());
  EXPECT_TRUE(alone.isWindow());
  EXPECT_TRUE(alone.CanChange());
}

}  // namespace
}  // namespace norvex
