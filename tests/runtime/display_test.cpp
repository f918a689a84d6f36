/*
 * Exercises the display tree and its input handling without a window: named lookup, stacking,
 * sizes, hit testing, touch events, buttons, text fields and object lifetime. Tests build a small
 * tree under a Stage or Container, then feed the stage touches at canvas coordinates, which it
 * hit-tests and turns into events on the items. Handlers write to a log or counter, so both the
 * order and the number of events can be compared. Parents own their children through shared
 * pointers, and several tests drop their own pointers to show that the tree holds the last one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/display.h"

using namespace runtime;

namespace {

// A solid bitmap that has no handler yet, so touches pass through it until a test adds one.
std::shared_ptr<Bitmap> box(const std::string& name, int w, int h, double x = 0, double y = 0) {
  auto b = Bitmap::create(std::make_shared<BitmapData>(w, h, 0xFF336699), name);
  b->setPosition(x, y);
  return b;
}

// Records every pointer event that reaches an item, as "name:event".
struct Recorder {
  std::vector<std::string> log;
  void watch(const DisplayPtr& item, std::initializer_list<EventType> types) {
    for (EventType t : types) {
      // Captures a raw pointer because the item owns this listener: a shared pointer here would
      // form a cycle and the item would never be freed. The recorder is captured by address too,
      // so it must outlive any event sent to the items it watches.
      item->addEventListener(t, [this, item = item.get()](const Event& e) {
        log.push_back(item->name() + ":" + eventTypeName(e.type) + (e.byTouch ? "" : "(program)"));
      });
    }
  }
};

}  // namespace

TEST(DisplayTree, NamedReferencesFollowAddRemoveAndRename) {
  auto root = Stage::create();
  auto home = Container::create("mc_home");
  auto start = box("btn_start", 100, 40);
  root->addChild(home);
  home->addChild(start);
  EXPECT_EQ(root->find("mc_home.btn_start"), start);
  EXPECT_EQ(home->child("btn_start"), start);
  EXPECT_EQ(root->find("mc_home.nothing"), nullptr);
  EXPECT_EQ(root->find("btn_start.x"), nullptr) << "a path cannot step through a leaf";

  // The reference can point at a replacement (a bitmap standing in for converted art).
  auto art = box("btn_start", 100, 40);
  // For a moment two children share the name. Removing the old one must not clear the reference,
  // which by then has to lead to the replacement.
  home->addChildAt(art, static_cast<size_t>(home->childIndex(start.get())));
  home->removeChild(start);
  EXPECT_EQ(home->child("btn_start"), art);
  home->removeChild(art);
  EXPECT_EQ(home->child("btn_start"), nullptr);
  EXPECT_EQ(art->parent(), nullptr);

  auto tf = TextField::create("tf_a", "hi");
  home->addChild(tf);
  // Renaming a child has to update its parent's lookup as well: the old name stops resolving at
  // once.
  tf->setName("tf_b");
  EXPECT_EQ(home->child("tf_a"), nullptr);
  EXPECT_EQ(home->child("tf_b"), tf);

  // Re-parenting moves the item and its reference; an item cannot contain itself.
  auto other = Container::create("other");
  root->addChild(other);
  other->addChild(tf);
  EXPECT_EQ(home->child("tf_b"), nullptr);
  EXPECT_EQ(other->child("tf_b"), tf);
  // Both calls would close a loop in the tree, the first directly and the second by putting the
  // root under its own child. They must leave every parent as it was.
  other->addChild(other);
  home->addChild(root);
  EXPECT_EQ(other->parent(), root.get());
  EXPECT_EQ(root->parent(), nullptr);
}

TEST(DisplayTree, StackingOrder) {
  auto c = Container::create();
  auto a = box("a", 1, 1), b = box("b", 1, 1), d = box("d", 1, 1);
  c->addChild(a);
  c->addChild(b);
  c->addChildAt(d, 0);
  auto names = [&] {
    std::string s;
    for (auto& k : c->children()) s += k->name();
    return s;
  };
  EXPECT_EQ(names(), "dab");
  // The index counts after the item has been taken out: "dab" without d is "ab", and inserting at
  // 2 gives "abd".
  c->setChildIndex(d, 2);
  EXPECT_EQ(names(), "abd");
  c->addChild(a);  // re-adding moves to the top
  EXPECT_EQ(names(), "bda");
  EXPECT_EQ(c->top(), a);
  // An index past the end is clamped to the top. b is already a child, so it is moved and not
  // duplicated: "bda" becomes "dab".
  c->addChildAt(b, 99);
  EXPECT_EQ(names(), "dab");
  EXPECT_EQ(c->childIndex(b.get()), 2);
  EXPECT_EQ(c->removeChildAt(0), d);
  EXPECT_EQ(names(), "ab");
}

TEST(DisplayTree, SizesAreContentBoundsAndSettingThemScales) {
  auto c = Container::create();
  c->addChild(box("a", 100, 50, 10, 20));
  c->addChild(box("b", 20, 20, 200, -10));
  // The boxes span x 10 to 110 and 200 to 220, so 210 wide with the gap included; y runs from -10
  // to 70, so 80. The empty strip between the container's origin and x = 10 does not count.
  EXPECT_DOUBLE_EQ(c->width(), 210);
  EXPECT_DOUBLE_EQ(c->height(), 80);
  // Width is turned into a scale of the content: 105 / 210 = 0.5.
  c->setWidth(105);
  EXPECT_DOUBLE_EQ(c->scaleX(), 0.5);
  EXPECT_DOUBLE_EQ(c->width(), 105);
  c->setScaleX(1);
  c->setRotation(90);
  // A quarter turn swaps the sides, so the content height of 80 becomes the width.
  EXPECT_NEAR(c->width(), 80, 1e-9) << "rotated bounds in the parent's space";
  auto tf = TextField::create("tf", "abc");
  tf->setBox(200, 40);
  tf->setWidth(300);
  EXPECT_DOUBLE_EQ(tf->boxWidth(), 300) << "a text field resizes its box";
  EXPECT_DOUBLE_EQ(tf->scaleX(), 1);
  EXPECT_EQ(Container::create()->width(), 0);
}

TEST(HitTest, FollowsTranslationScaleAndRotationOfEveryAncestor) {
  auto stage = Stage::create();
  auto outer = Container::create("outer");
  outer->setPosition(300, 300);
  outer->setRotation(90);  // its x axis now points down the screen
  auto inner = Container::create("inner");
  inner->setScale(2);
  inner->setPosition(50, 0);
  auto target = box("target", 10, 10, 5, 5);  // inner (5..15, 5..15)
  stage->addChild(outer);
  outer->addChild(inner);
  inner->addChild(target);
  // The handler does nothing; having one is what makes the target touchable.
  target->addEventListener(EventType::MouseDown, [](const Event&) {});

  // inner point (10,10) -> outer (50+20, 20) -> canvas: rotate 90 (x,y)->(-y,x), +300.
  EXPECT_EQ(stage->hitTest(300 - 20, 300 + 70), target.get());
  // The same point mirrored across the outer container's turned axis. The target covers canvas x
  // 270 to 290 and y 360 to 380, so this misses and the stage itself is returned.
  EXPECT_EQ(stage->hitTest(300 + 20, 300 + 70), stage.get());
  // Local coordinates start at the target's own corner: its (5,5) is inner (10,10), the point
  // traced above.
  const Point c = target->localToGlobal({5, 5});
  EXPECT_NEAR(c.x, 280, 1e-9);
  EXPECT_NEAR(c.y, 370, 1e-9);
  const Point back = target->globalToLocal(c);
  EXPECT_NEAR(back.x, 5, 1e-9);
  EXPECT_NEAR(back.y, 5, 1e-9);
  outer->setVisible(false);
  EXPECT_EQ(stage->hitTest(280, 370), stage.get()) << "hidden ancestors hide from touch";
}

TEST(HitTest, TouchRuleHandlersAndPassThrough) {
  auto stage = Stage::create();
  auto panel = Container::create("panel");
  auto below = box("below", 100, 100);
  auto above = box("above", 100, 100);
  stage->addChild(below);
  stage->addChild(panel);
  panel->addChild(above);

  EXPECT_EQ(stage->hitTest(50, 50), stage.get()) << "nothing reacts until it has a handler";
  // Adding a pointer handler switches touchability on by itself, without a call to
  // setTouchEnabled.
  auto id = below->addEventListener(EventType::Click, [](const Event&) {});
  EXPECT_EQ(stage->hitTest(50, 50), below.get()) << "untouchable art on top lets touches through";
  auto onAbove = above->addEventListener(EventType::MouseDown, [](const Event&) {});
  EXPECT_EQ(stage->hitTest(50, 50), above.get());
  panel->setTouchChildren(false);
  EXPECT_EQ(stage->hitTest(50, 50), below.get()) << "a container that passes nothing, and takes nothing";
  panel->setTouchEnabled(true);
  EXPECT_EQ(stage->hitTest(50, 50), panel.get()) << "a touchable container takes its children's touches";
  panel->setTouchChildren(true);
  EXPECT_EQ(stage->hitTest(50, 50), above.get());
  // Taking away its only handler makes the item untouchable again, so the touch falls to the
  // panel, which was enabled by hand and still covers the spot through its child.
  above->removeEventListener(onAbove);
  EXPECT_FALSE(above->touchEnabled());
  EXPECT_EQ(stage->hitTest(50, 50), panel.get());
  panel->removeEventListener(12345);  // not its listener: its hand-set touchability stays
  EXPECT_TRUE(panel->touchEnabled());
  panel->setTouchEnabled(false);
  below->removeEventListener(id);
  EXPECT_EQ(stage->hitTest(50, 50), stage.get());
}

TEST(Touch, PointerSequenceBubblesAndReportsItsSource) {
  auto stage = Stage::create();
  auto menu = Container::create("menu");
  auto btn = box("btn", 100, 100, 100, 100);
  stage->addChild(menu);
  menu->addChild(btn);
  Recorder r;
  // The menu is watched for fewer events than the button, so a menu entry missing from the logs
  // below does not by itself mean that the event failed to bubble.
  r.watch(btn, {EventType::MouseDown, EventType::MouseUp, EventType::Click, EventType::MouseOut, EventType::RollOut});
  r.watch(menu, {EventType::Click, EventType::RollOut});

  stage->touchDown(1, 150, 150);
  stage->touchUp(1, 150, 150);
  // Lifting the finger also ends its stay over the item, so the out events follow the click.
  // RollOut is reported for the button first, then for the menu it also left.
  EXPECT_EQ(r.log, (std::vector<std::string>{"btn:mouseDown", "btn:mouseUp", "btn:click", "menu:click", "btn:mouseOut",
                                             "btn:rollOut", "menu:rollOut"}));

  // Pressing, sliding off and lifting elsewhere is no click.
  r.log.clear();
  stage->touchDown(2, 150, 150);
  stage->touchMove(2, 400, 400);
  stage->touchUp(2, 400, 400);
  // The lift lands on the stage, so the button gets neither mouseUp nor click.
  EXPECT_EQ(r.log, (std::vector<std::string>{"btn:mouseDown", "btn:mouseOut", "btn:rollOut", "menu:rollOut"}));

  // The program calling a handler itself.
  r.log.clear();
  Event e{EventType::Click};
  btn->dispatchEvent(e);
  // An event dispatched by hand stays on its target: the menu listens for clicks too, yet logs
  // nothing.
  EXPECT_EQ(r.log, (std::vector<std::string>{"btn:click(program)"}));
}

TEST(Touch, MultiTouchKeepsIdsApartAndHandlersMayRemoveThemselves) {
  auto stage = Stage::create();
  auto padA = box("padA", 100, 100, 0, 0);
  auto padB = box("padB", 100, 100, 200, 0);
  stage->addChild(padA);
  stage->addChild(padB);
  std::vector<std::string> log;
  for (auto& p : {padA, padB}) {
    p->addEventListener(EventType::TouchBegin, [&, n = p->name()](const Event& e) {
      // The "p" marks the primary touch. Finger 7 came down first, so finger 9 is logged without
      // it.
      log.push_back(n + ":begin" + std::to_string(e.touchId) + (e.primary ? "p" : ""));
    });
  }
  stage->addEventListener(EventType::TouchMove, [&](const Event& e) {
    log.push_back("stage:move" + std::to_string(e.touchId) + ":" + std::to_string(int(e.stageX)));
  });
  // Declared before the call because the handler needs its own id, which is known only once
  // addEventListener returns. Capturing it by reference lets the handler see the value assigned
  // later.
  ListenerId once = 0;
  once = stage->addEventListener(EventType::TouchEnd, [&](const Event& e) {
    log.push_back("stage:end" + std::to_string(e.touchId));
    // Removes the listener while it is running, so the lift of finger 9 is not logged. That touch
    // must still be released, which the last check confirms.
    stage->removeEventListener(once);
  });
  stage->touchDown(7, 50, 50);
  stage->touchDown(9, 250, 50);
  stage->touchMove(9, 260, 50);
  stage->touchMove(42, 0, 0);  // unknown id: ignored
  stage->touchUp(7, 50, 50);
  stage->touchUp(9, 260, 50);
  EXPECT_EQ(log, (std::vector<std::string>{"padA:begin7p", "padB:begin9", "stage:move9:260", "stage:end7"}));
  EXPECT_EQ(stage->activeTouches(), 0u);
}

TEST(Touch, ButtonLooksFollowThePointerAndRemovalDuringAHandlerIsSafe) {
  auto stage = Stage::create();
  auto normal = box("up", 100, 50), pressed = box("down", 100, 50);
  auto btn = Button::create("btn_go", normal, nullptr, pressed);
  btn->setPosition(10, 10);
  stage->addChild(btn);
  int clicks = 0;
  // Captures only the counter. A captured copy of btn would keep the button alive and defeat the
  // expiry check at the end.
  btn->addEventListener(EventType::Click, [&](const Event& e) {
    ++clicks;
    e.currentTarget->removeFromParent();  // screens tear themselves down from a click
  });
  stage->hover(20, 20);  // a desktop mouse passing over
  EXPECT_EQ(btn->currentLook(), normal) << "no hover look given: the normal one shows";
  EXPECT_EQ(btn->state(), Button::State::Hover);
  stage->hover(300, 300);
  EXPECT_EQ(btn->state(), Button::State::Normal);
  stage->touchDown(1, 20, 20);
  EXPECT_EQ(btn->state(), Button::State::Pressed);
  EXPECT_EQ(btn->currentLook(), pressed);
  // Sliding off shows the normal look but does not end the press: coming back presses the button
  // again, and the lift then counts as a click.
  stage->touchMove(1, 300, 300);
  EXPECT_EQ(btn->state(), Button::State::Normal);
  stage->touchMove(1, 20, 20);
  EXPECT_EQ(btn->state(), Button::State::Pressed);
  std::weak_ptr<Button> weak = btn;
  btn.reset();  // only the stage holds it now
  stage->touchUp(1, 20, 20);
  EXPECT_EQ(clicks, 1);
  // The stage held the last reference and the click handler dropped it, so the button must be gone
  // once touchUp has returned, with nothing left holding it.
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(stage->numChildren(), 0u);
}

TEST(TextFields, InputClipsToMaxCharsAndFocusIsReported) {
  auto stage = Stage::create();
  auto field = TextField::create("tf_nickname");
  field->setType(TextField::Type::Input);
  field->setMaxChars(4);
  stage->addChild(field);
  std::vector<std::string> log;
  field->addEventListener(EventType::FocusIn, [&](const Event&) { log.push_back("in"); });
  field->addEventListener(EventType::FocusOut, [&](const Event&) { log.push_back("out"); });
  field->addEventListener(EventType::Change, [&](const Event&) { log.push_back("change:" + field->text()); });
  EXPECT_FALSE(field->touchEnabled()) << "focus and change handlers do not make it touchable";
  stage->setFocus(field);
  EXPECT_TRUE(field->focused());
  field->typeText("ab");
  // The limit counts characters, not bytes: "ab" leaves room for two more, and each kana takes
  // three bytes in UTF-8. The third kana is dropped whole.
  field->typeText("あいう");  // clipped on a character boundary
  field->typeText("z");       // full: no change
  stage->setFocus(nullptr);
  // The "z" typed into the full field leaves no entry, since Change is sent only when the text
  // really changes.
  EXPECT_EQ(log, (std::vector<std::string>{"in", "change:ab", "change:abあい", "out"}));

  stage->setFocus(field);
  field->removeFromParent();
  EXPECT_FALSE(field->focused());
  EXPECT_EQ(log.back(), "out") << "a field leaving the stage loses focus";
}

TEST(TextFields, FixedAdvanceMetricsLayOutWithoutFonts) {
  TextFormat f;
  f.size = 20;
  const auto& m = textRasterizer();
  EXPECT_DOUBLE_EQ(m.measure("abcd", f, false, false, 0).width, 4 * 12);
  EXPECT_DOUBLE_EQ(m.measure("日本", f, false, false, 0).width, 40);
  const TextMetrics two = m.measure("ab\ncdef", f, true, false, 0);
  EXPECT_EQ(two.lines, 2);
  EXPECT_DOUBLE_EQ(two.width, 48);
  // Lines are 1.2 times the size apart: 2 * 24 = 48. The width above is that of the longer line, 4
  // * 12.
  EXPECT_DOUBLE_EQ(two.height, 48);
  EXPECT_EQ(m.measure("ab\ncd", f, false, false, 0).lines, 2) << "the game's texts carry their own breaks";
  // "aaaa bbbb" needs 9 * 12 = 108 and fits in 110; all 14 characters would need 168. The extra 4
  // is the margin a text box adds.
  EXPECT_EQ(m.measure("aaaa bbbb cccc", f, true, true, 4 + 110).lines, 2) << "wraps at a space";
  // Each invalid byte counts as one narrow character, 12 apiece.
  EXPECT_EQ(m.measure(std::string("\xff\xfe", 2), f, false, false, 0).width, 24) << "bad UTF-8 is measured, not trusted";

  auto tf = TextField::create("tf", "abcde");
  tf->setFormat(f);
  tf->setBox(100, 30);
  tf->setAutoSize(TextField::AutoSize::Center);
  // Five characters take 60, plus the margin of 4.
  EXPECT_DOUBLE_EQ(tf->boxWidth(), 64);
  // The box ran from 0 to 100 with its centre at 50; half of 64 to the left of that is 18.
  EXPECT_DOUBLE_EQ(tf->x(), 18) << "centre-anchored auto size keeps its centre";
  auto pixels = textRasterizer().rasterize(*tf, 2);
  ASSERT_NE(pixels, nullptr);
  // Rasterizing at scale 2 doubles the box width of 64.
  EXPECT_EQ(pixels->width(), 128);
}

TEST(Touch, AHandlerMayTearDownTheScreenItIsLeaving) {
  auto stage = Stage::create();
  auto screen = Container::create("mc_screen");
  auto panel = Container::create("mc_panel");
  auto btn = box("btn", 50, 50);
  stage->addChild(screen);
  screen->addChild(panel);
  panel->addChild(btn);
  int rollOuts = 0;
  // Needed only to make the button touchable, so that the tap lands on it and leaving it rolls out
  // through the panel.
  btn->addEventListener(EventType::Click, [](const Event&) {});
  panel->addEventListener(EventType::RollOut, [&](const Event&) {
    ++rollOuts;
    // Runs in the middle of the roll-out sequence. Dropping the screen releases the panel whose
    // handler is executing and the button below it, so the stage has to keep them alive until the
    // sequence is over.
    stage->removeChild(stage->child("mc_screen"));  // the last owner of the whole screen
  });
  std::weak_ptr<Container> gone = screen;
  // With these three pointers gone the tree is the sole owner, so the handler's removal really
  // destroys the screen instead of only detaching it.
  screen.reset();
  panel.reset();
  btn.reset();
  stage->touchDown(1, 10, 10);
  stage->touchUp(1, 10, 10);
  EXPECT_EQ(rollOuts, 1);
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(stage->numChildren(), 0u);
}
