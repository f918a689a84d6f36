#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "backends/desktop/notifier.h"
#include "backends/shared/overlay.h"
#include "backends/desktop/services.h"

namespace {

// The scheme is matched without regard to case, a host must follow it, and a line break refuses
// the whole address.
TEST(Browser, OpensOnlyWebAddresses) {
  struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://zanmora.example/apps", true},
      {"HTTP://zanmora.example/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"zanmora://reward", false},
      {"https://", false},
      {"https://a.example/\nrm -rf", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(backends::openableUrl(c.url), c.ok) << c.url;
}

TEST(TextInput, NicknameLimitCountsCharactersNotBytes) {
  EXPECT_EQ(backends::clipUtf8("abcdefghijkl", 10), "abcdefghij");
  EXPECT_EQ(backends::clipUtf8("あいうえおかきくけこさ", 10), "あいうえおかきくけこ");
  // A limit of 0 means no limit, not an empty text.
  EXPECT_EQ(backends::clipUtf8("abc", 0), "abc");
  EXPECT_EQ(backends::clipUtf8("ab\xE3\x81", 10), "ab");  // a cut-off character is dropped

  backends::SdlTextInput in;
  std::vector<std::string> changes;
  in.setListener({[&](const std::string& t) { changes.push_back(t); }, {}, {}});
  in.typed("ignored while not editing");
  // The starting text counts towards the limit: 2 characters plus だよ leave room for six digits, so
  // 7 and 8 are dropped.
  in.begin("忍者", 10);
  in.typed("だよ12345678");
  EXPECT_EQ(in.text(), "忍者だよ123456");
  in.backspace();
  EXPECT_EQ(in.text(), "忍者だよ12345");
  in.typed("");  // nothing changed: no event
  // The two events come from the accepted typing and the backspace; begin and the ignored typing
  // send none.
  EXPECT_EQ(changes.size(), 2u);
  in.end();
  EXPECT_FALSE(in.active());
}

TEST(Overlay, AlertsQueueAndAnswerInOrder) {
  backends::Overlay o;
  std::vector<std::string> answered;
  o.showAlert({"Network", "Could not connect.", {"Retry", "Cancel"}},
              [&](int b) { answered.push_back("first:" + std::to_string(b)); });
  // This alert waits behind the first one, which stays current until it is answered.
  o.showAlert({"Coins", "", {}}, [&](int b) { answered.push_back("second:" + std::to_string(b)); });
  ASSERT_TRUE(o.alertOpen());
  EXPECT_TRUE(o.wantsTouches());
  EXPECT_EQ(o.currentAlert()->title, "Network");
  EXPECT_FALSE(o.press(5));       // no such button
  // Cancel is button 1 here, which is the answer recorded as first:1.
  EXPECT_TRUE(o.pressEscape());   // Escape picks the cancelling button
  EXPECT_EQ(o.currentAlert()->title, "Coins");
  ASSERT_EQ(o.currentAlert()->buttons.size(), 1u);  // a dialog without buttons still closes
  EXPECT_TRUE(o.pressEscape());
  EXPECT_FALSE(o.alertOpen());
  EXPECT_EQ(answered, (std::vector<std::string>{"first:1", "second:0"}));
}

TEST(Overlay, DialogButtonsAnswerByTouch) {
  backends::Overlay o;
  int pressed = -1;
  o.showAlert({"Revive?", "Watch a video to continue.", {"Yes", "No"}}, [&](int b) { pressed = b; });
  auto yes = o.stage().find("alert.btn_alert0");
  ASSERT_TRUE(yes);
  // The bounds are taken in stage coordinates, the same ones the touches use.
  runtime::Rect r = yes->boundsIn(nullptr);
  o.stage().touchDown(0, r.x + r.width / 2, r.y + r.height / 2);
  o.stage().touchUp(0, r.x + r.width / 2, r.y + r.height / 2);
  EXPECT_EQ(pressed, 0);
  EXPECT_FALSE(o.alertOpen());
}

TEST(Lifecycle, FocusAndMinimiseReportEachChangeOnce) {
  backends::AppLifecycle l;
  int down = 0, up = 0;
  l.setOnDeactivate([&] { ++down; });
  l.setOnActivate([&] { ++up; });
  l.setActive(false);  // focus lost
  // Already inactive, so this must not report a second time.
  l.setActive(false);  // then minimised
  l.setActive(true);
  l.setActive(true);
  EXPECT_EQ(down, 1);
  EXPECT_EQ(up, 1);
}

TEST(Device, TurningSwapsTheScreenAndTellsTheWindow) {
  backends::DesktopDevice d(1080, 1920, "ja", 2018);
  int turns = 0;
  d.onOrientation = [&](platform::Orientation) { ++turns; };
  EXPECT_EQ(d.screenResolutionX(), 1080);
  d.setOrientation(platform::Orientation::Landscape);
  // Repeating the orientation must neither swap the sides back nor call the window again.
  d.setOrientation(platform::Orientation::Landscape);
  EXPECT_EQ(d.screenResolutionX(), 1920);
  EXPECT_EQ(d.screenResolutionY(), 1080);
  EXPECT_EQ(turns, 1);
}

// The desktop's notifier gets the texts as plain arguments: nothing in them reaches a shell.
TEST(Notifier, ReceivesTheTextsAsPlainArguments) {
  namespace fs = std::filesystem;
  // mkdtemp writes the generated name into this buffer, so it has to be a writable array.
  char tmpl[] = "/tmp/zanmora-notifier-XXXXXX";
  const fs::path dir = mkdtemp(tmpl), bin = dir / "bin", out = dir / "args.txt";
  fs::create_directories(bin);
  {
    std::ofstream s(bin / "notify-send");
    // Prints each argument on its own line, so the file shows where one ends and the next begins.
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << out.string() << "\n";
  }
  fs::permissions(bin / "notify-send", fs::perms::owner_all);
  const char* oldPath = std::getenv("PATH");
  // Copied because setenv may invalidate the pointer from getenv.
  const std::string saved = oldPath ? oldPath : "";
  setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  backends::DesktopNotifier n;
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(n.program(), (bin / "notify-send").string());
  platform::Notifications::Request r;
  r.id = 1;
  // A shell would run this substitution and create the file, whose absence is checked below.
  r.title = "$(touch " + (dir / "pwned").string() + ")";
  r.body = "body 1";
  n.show(r);
  // The output is complete only once the started program has finished.
  n.waitForAll();
  std::ifstream in(out);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The bare -- ends the options, so a title beginning with a dash is not read as one.
  EXPECT_NE(all.find("--app-name=Zanmora\n--\n$(touch "), std::string::npos) << all;
  EXPECT_NE(all.find("body 1"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  fs::remove_all(dir);
}

}  // namespace
