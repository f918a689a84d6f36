// The five reminders. Each has a fixed id, and scheduling one first cancels a pending one
// with the same id, so rescheduling never stacks them.
#include "game/app/game.h"
#include "runtime/runtime.h"

namespace game {

namespace {
// Builds the five local reminders and hands them to the platform. Each setNotificationFor method
// picks a moment with localMoment, chooses the Japanese or English text and passes both to
// scheduleNotification under its own id from 1 to 5. Moments are worked out in the device's local
// time and passed on as epoch milliseconds.
constexpr const char* kMasterJa = "師匠からメッセージ";
constexpr const char* kMasterEn = "Message from the Master";
constexpr int64_t kDayMs = 24LL * 3600 * 1000;
}  // namespace

// Moves by whole days first and then overwrites the time of day. A base of 15:20 on the 3rd with
// addDays 1 and hour 8 gives 08:00 on the 4th.
int64_t Game::localMoment(int64_t baseMs, int addDays, int hour) const {
  platform::LocalTime t = platform_.device->localTime(baseMs + addDays * kDayMs);
  t.hour = hour;
  t.minute = t.second = t.millisecond = 0;
  return platform_.device->epochFromLocal(t);
}

void Game::scheduleNotification(int id, int64_t fireAtMs, const std::string& title, const std::string& body) {
  auto* n = platform_.notifications;
  // Platforms without notifications drop the request silently, so callers need no check of their
  // own.
  if (!n || !n->supported()) return;
  n->cancel(id);
  platform::Notifications::Request r;
  r.id = id;
  r.title = title;
  r.body = body;
  r.fireAtEpochMs = fireAtMs;
  r.badge = 1;
  r.channelId = "main_channel";
  n->schedule(r);
}

void Game::scheduleDailyBonusNotifications() {
  setNotificationForDailyBonus1();
  setNotificationForDailyBonus2();
}

void Game::scheduleFirstPlayNotifications() {
  if (_playCount != 0) return;
  setNotificationForHelp();
  setNotificationForMaid();
}

void Game::setNotificationForHelp() {
  if (!isJapanese()) return;
  const int64_t now = rt().clock().epochMs();
  const int hour = platform_.device->localTime(now).hour;
  // Picks the next 8:00 or 20:00. At 21:00 that is 8:00 tomorrow, at 6:00 it is 8:00 today, and at
  // 14:00 it is 20:00 today.
  const int64_t at = hour >= 20 ? localMoment(now, 1, 8) : hour < 8 ? localMoment(now, 0, 8) : localMoment(now, 0, 20);
  scheduleNotification(1, at, kMasterJa,
                       "ワシじゃ👺 ヘルプはもう読んだか？\n攻略情報など少々語っておるから勝率を上げたければ読むといい…\n"
                       "ホーム画面上部のヘルプボタンじゃ");
}

void Game::setNotificationForMaid() {
  const bool ja = isJapanese();
  // Counted from the install date and not from now, so repeated scheduling keeps the same moment:
  // the midnight that ends the install day.
  scheduleNotification(2, localMoment(_installDate, 1, 0), ja ? kMasterJa : kMasterEn,
                       ja ? "ワシじゃ👺 剣士「メイド」が利用可能になったようだ…"
                          : "The Fighter 'Maid' is now available for FREE");
}

void Game::setNotificationForFlameBlade() {
  const bool ja = isJapanese();
  scheduleNotification(3, localMoment(rt().clock().epochMs(), 1, 0), ja ? kMasterJa : kMasterEn,
                       ja ? "ワシじゃ👺 ついに「炎の刀」が利用可能になったようだ…" : "'Flame Blade' is finally available");
}

namespace {
const char* dailyBonusBody(bool ja) {
  return ja ? "デイリーボーナスが届いたぞ\nワンプレイ後にうけとり可能じゃ\n今から【3時間以内】にうけとれば【3倍】の1500コインじゃ。急ぐがよい…"
            : "Today's daily bonus is here.\nGet it after playing once. You can get 3x from 12pm to 3pm. Hurry.";
}
}  // namespace

void Game::setNotificationForDailyBonus1() {
  const int64_t now = rt().clock().epochMs();
  const bool morning = platform_.device->localTime(now).hour < 12;
  const bool ja = isJapanese();
  // The next noon: today's when called at 9:00, tomorrow's when called at 15:00.
  scheduleNotification(4, localMoment(now, morning ? 0 : 1, 12), ja ? kMasterJa : kMasterEn, dailyBonusBody(ja));
}

void Game::setNotificationForDailyBonus2() {
  const int64_t now = rt().clock().epochMs();
  const bool morning = platform_.device->localTime(now).hour < 12;
  const bool ja = isJapanese();
  // One day after the first bonus reminder under the same morning test, so the two never fall on
  // the same noon.
  scheduleNotification(5, localMoment(now, morning ? 1 : 2, 12), ja ? kMasterJa : kMasterEn, dailyBonusBody(ja));
}

}  // namespace game
