// The local-notification scheduler: persistence in the data directory, replacement and
// cancelling by id, delivery of due ones and the badge; a damaged file is survived.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "services/notify/local_notifications.h"

namespace {

namespace fs = std::filesystem;
using Request = platform::Notifications::Request;

struct Dir {
  fs::path p;
  Dir() {
    char t[] = "/tmp/zanmora-notify-XXXXXX";
    p = mkdtemp(t);
  }
  ~Dir() { fs::remove_all(p); }
};

// The badge is 1 in every request, so a badge of 1 later on can be traced to a delivery.
Request req(int id, int64_t at, const std::string& title = "t") {
  Request r;
  r.id = id;
  r.fireAtEpochMs = at;
  r.title = title;
  r.body = "body " + std::to_string(id);
  r.badge = 1;
  return r;
}

TEST(LocalNotifications, PendingOnesSurviveARestartAndFireOnceWhenDue) {
  Dir d;
  // Both schedulers read this variable by reference, so assigning to it moves their clock; `got`
  // likewise collects from both.
  int64_t now = 1000;
  std::vector<Request> got;
  {
    services::LocalNotifications n(d.p.string(), [&] { return now; }, [&](const Request& r) { got.push_back(r); });
    n.schedule(req(4, 5000));
    n.schedule(req(5, 9000));
    n.schedule(req(4, 6000, "again"));  // replaces the pending 4
    n.schedule(req(2, 7000));
    n.cancel(2);
    // After this, 4 is pending for 6000 and 5 for 9000, while 2 is cancelled. The badge is put at
    // 0 so that the delivery below visibly changes it.
    n.setBadge(0);
    ASSERT_EQ(n.pending().size(), 2u);
  }
  services::LocalNotifications n(d.p.string(), [&] { return now; }, [&](const Request& r) { got.push_back(r); });
  ASSERT_EQ(n.pending().size(), 2u);
  // One millisecond early delivers nothing and 6000 itself does, so a request is due once the
  // clock reaches its time. The original 5000 for id 4 must no longer count.
  now = 5999;
  EXPECT_EQ(n.deliverDue(), 0);
  now = 6000;
  EXPECT_EQ(n.deliverDue(), 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, 4);
  EXPECT_EQ(got[0].title, "again");
  EXPECT_EQ(n.badge(), 1);
  EXPECT_EQ(n.deliverDue(), 0) << "delivered once";
  now = 20000;
  EXPECT_EQ(n.deliverDue(), 1);
  EXPECT_TRUE(n.pending().empty());
  // A third start shows that deliveries are saved too: neither request returns, and the badge is
  // kept.
  services::LocalNotifications later(d.p.string(), [&] { return now; }, [](const Request&) {});
  EXPECT_TRUE(later.pending().empty());
  EXPECT_EQ(later.badge(), 1);
}

TEST(LocalNotifications, ADamagedFileStartsEmptyAndKeepsGoodEntries) {
  Dir d;
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // scheduler reads it.
  std::ofstream(d.p / "notifications.json") << "{not json";
  services::LocalNotifications broken(d.p.string(), [] { return 0; }, [](const Request&) {});
  EXPECT_TRUE(broken.pending().empty());
  std::ofstream(d.p / "notifications.json")
      << R"({"badge":"x","pending":[{"id":"1"},{"id":3,"fireAt":10,"title":"ok"},7]})";
  services::LocalNotifications mixed(d.p.string(), [] { return 0; }, [](const Request&) {});
  // Entries are judged singly: the text id and the bare 7 are dropped, and 3 stays. The badge
  // isn't a number and falls back to 0.
  ASSERT_EQ(mixed.pending().size(), 1u);
  EXPECT_EQ(mixed.pending()[0].id, 3);
  EXPECT_EQ(mixed.badge(), 0);
}

}  // namespace
