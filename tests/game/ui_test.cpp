/*
 * Exercises the game's helpers for labels, copied list rows, visibility and sound effects on a
 * fully started headless game. Pictures and text fields are made or fetched by dotted name and
 * passed through the helpers, then checked by their place in the container, their stored size
 * record and whether their pixels are still alive. Each test gets its own scratch folder and
 * session from the fixture.
 */
#include <gtest/gtest.h>

#include "boot.h"
#include "game/ui/ui_state.h"
#include "runtime/runtime.h"

namespace {

struct Ui : ::testing::Test {
  // The folder comes before the session, whose initializer uses it, and is therefore destroyed
  // after it.
  zt::Scratch scratch;
  std::unique_ptr<backends::headless::Session> s = zt::boot(zt::options(scratch));
  game::Game& g() { return s->game(); }
};

TEST_F(Ui, TextLabelBecomesOnePictureBesideItsHiddenField) {
  auto holder = runtime::Container::create("holder");
  g().root().addChild(holder);
  auto tf = runtime::TextField::create("tf_label", "first");
  tf->setBox(200, 40);
  tf->setPosition(30, 50);
  holder->addChild(tf);
  auto first = g().convertTextFieldToBitmap(tf);
  auto second = g().convertTextFieldToBitmap(tf, std::string("second"));
  EXPECT_EQ(tf->text(), "second");
  EXPECT_FALSE(tf->visible());
  EXPECT_EQ(tf->x(), 30);
  EXPECT_EQ(tf->parent(), holder.get());
  EXPECT_EQ(holder->child("bmp_tf_label"), second);
  EXPECT_FALSE(first->parent());  // the earlier picture is gone, its pixels released
  EXPECT_TRUE(!first->bitmapData() || first->bitmapData()->disposed());
  // Only the field and its newest picture remain; converting twice must not pile up pictures.
  EXPECT_EQ(holder->numChildren(), 2u);
  const auto* rec = g().ui().record(second.get());
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->oldW, 200);
  EXPECT_EQ(rec->oldH, 40);
  EXPECT_NEAR(second->width(), 200, 2);  // covers the field exactly on screen
}

TEST_F(Ui, LeaderboardRowTemplatesCopyAndRemoveCleanly) {
  auto list = g().itemAs<runtime::Container>("mc_ranking.mc_list");
  auto frame = std::dynamic_pointer_cast<runtime::Bitmap>(list->child("mc_frame"));
  ASSERT_TRUE(frame);
  const auto* rec = g().ui().record(frame.get());
  ASSERT_TRUE(rec);  // the row spacing reads it
  EXPECT_NEAR(rec->oldH, 60, 4);
  // The copy is offset downwards by the recorded height plus a gap of 10, about 70 units.
  auto row = g().duplicateBitmap(frame, "mc_frame0", 0, rec->oldH + 10);
  EXPECT_EQ(row->bitmapData(), frame->bitmapData());
  EXPECT_EQ(list->child("mc_frame0"), row);
  auto name = g().duplicateTextField(list->childAs<runtime::TextField>("tf_nickname"), "tf_nickname0", 100, 82);
  EXPECT_TRUE(name->visible());
  EXPECT_EQ(name->format().size, list->childAs<runtime::TextField>("tf_nickname")->format().size);
  EXPECT_EQ(list->child("tf_nickname0"), name);
  g().setExistingTextColor({name}, 0xD00000);
  EXPECT_EQ(name->format().color, 0xD00000u);
  // Passing false keeps the pixels, which this row shares with the template; releasing them would
  // blank the template too.
  g().remove(row, false);  // the shared picture must survive
  EXPECT_FALSE(list->child("mc_frame0"));
  EXPECT_FALSE(frame->bitmapData()->disposed());
  g().remove(name);
  g().remove(nullptr);
  EXPECT_FALSE(list->child("tf_nickname0"));
}

TEST_F(Ui, HideWithoutAndPlaySound) {
  auto multi = g().itemAs<runtime::Container>("mc_multiplay");
  auto keep = g().item("mc_multiplay.tf_result");
  g().hideWithout(*multi, {keep, g().item("mc_multiplay.tf_playerA")});
  int visible = 0;
  for (const auto& c : multi->children()) visible += c->visible();
  EXPECT_EQ(visible, 2);
  EXPECT_TRUE(keep->visible());
  // Sounds logged during start-up are cleared, so the single entry below is the first call; the
  // one made with sound off leaves none.
  s->services().sound.clear();
  g().playSE(g()._hitSE, 0.15);
  g()._soundOn = false;
  g().playSE(g()._hitSE);
  ASSERT_EQ(s->services().sound.played().size(), 1u);
  EXPECT_EQ(s->services().sound.played()[0], std::make_pair(std::string("HitSE"), 0.15));
}

}  // namespace
