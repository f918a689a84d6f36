#include "server/ghosts.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>

#include "server/nickname.h"
#include "server/rules.h"

namespace server {
namespace {

const char* const kNames[] = {
    "Kaito", "さくら", "Ren", "はやて", "Yuki", "ケンジ", "Sora", "こはる", "Riku", "つばさ",
    "Aoi", "ミズキ", "Haru", "あかり", "Kenta", "リュウ", "Nagi", "かえで", "Mio", "ヒロ",
    "Shin", "しずく", "Rin", "カゲマル", "Taro", "いぶき", "Noa", "ひかる", "Jun", "そうま",
    "Leo", "ほのか", "Saki", "ツバキ", "Daichi", "なぎさ", "Hina", "ムサシ", "Kai", "みなと",
    "Tsubasa", "ゆうと", "Akira", "サスケ", "Mika", "たける", "Ryo", "コテツ", "Emi", "れん",
};
constexpr int kNameCount = static_cast<int>(sizeof kNames / sizeof kNames[0]);

// The first `chars` characters of a UTF-8 text.
std::string prefixChars(const std::string& s, size_t chars) {
  size_t i = 0;
  for (size_t n = 0; i < s.size() && n < chars; ++n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

std::string firstNickname(int i) {
  // Every few ghosts keep the game's generated first nickname, as many players do.
  if (i % 7 == 6) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "id%08d", (i * 7919 + 1234567) % 100000000);
    return buf;
  }
  std::string name = kNames[i % kNameCount];
  int round = i / kNameCount;
  if (round == 0 && i % 3 != 1) return name;
  // A long name gives up its tail to the number, so every nickname fits the record check.
  std::string number = std::to_string((i * 37 + 11) % 100 + round);
  return prefixChars(name, schema::kNicknameMaxLength - number.size()) + number;
}

// A fixed spread in [0, 1) per ghost and purpose, so seeding twice writes the same scores.
double spread(int i, int salt) {
  std::uint32_t h = static_cast<std::uint32_t>(i) * 2654435761u ^ static_cast<std::uint32_t>(salt) * 40503u;
  h ^= h >> 15;
  h *= 2246822519u;
  h ^= h >> 13;
  return static_cast<double>(h % 100000) / 100000.0;
}

std::string dateKey(std::int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

std::string stamp(std::int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

// Ghosts have played before: all-time scores (few high, many low; hell locked for most),
// and scores for the days around now, since a player's local date is within a day of UTC.
void ghostScores(int i, const std::string& uid, const std::string& nick, std::int64_t nowMs,
                 const std::function<void(const NodePath&, const nlohmann::json&)>& write) {
  const double u = spread(i, 1);
  const int wins = static_cast<int>(900 * u * u * u);
  const int kills = wins * 5 + static_cast<int>(60 * spread(i, 2));
  const int hell = wins >= 150 ? static_cast<int>(wins * 0.05 * spread(i, 3)) : -1;
  write({NodeKind::AllTimeRecord, schema::joinPath(schema::allTimeListPath()), uid, ""},
        {{"nickname", nick}, {"wins", wins}, {"kills", kills}, {"winsInHell", hell}, {"updatedAt", stamp(nowMs)}});
  for (int d = -1; d <= 1; ++d) {
    const double v = spread(i, 10 + d);
    if (v < 0.35) continue;  // not everyone plays every day
    const int todayWins = static_cast<int>(12 * v * v);
    const int todayKills = todayWins * 4 + static_cast<int>(25 * spread(i, 20 + d)) + 1;
    const std::int64_t day = nowMs + static_cast<std::int64_t>(d) * 86400000;
    write({NodeKind::TodayRecord, schema::joinPath(schema::todayListPath(dateKey(day))), uid, ""},
          {{"nickname", nick}, {"wins", todayWins}, {"kills", todayKills}, {"updatedAt", stamp(nowMs)}});
  }
}

constexpr int kGhostsPerTransaction = 2000;
constexpr size_t kReasonsKept = 5;

// The nickname and whether the word list leaves it as it is.
std::pair<std::string, bool> pickNickname(int i, const std::vector<std::string>& banned) {
  std::string nick = firstNickname(i);
  if (sanitizeNickname(nick, banned) == nick) return {nick, true};
  char buf[16];
  std::snprintf(buf, sizeof buf, "id%08d", 10000000 + i);
  nick = buf;
  const bool clean = sanitizeNickname(nick, banned) == nick;
  return {nick, clean};
}

}  // namespace

std::string ghostNickname(int i, const std::vector<std::string>& banned) { return pickNickname(i, banned).first; }

SeedReport seedGhosts(Store& store, int count, std::int64_t nowMs, const std::vector<std::string>& banned) {
  SeedReport report;
  std::vector<PutItem> batch;
  batch.reserve(kGhostsPerTransaction * 5);
  // A nickname is checked once against the word list; its records then against none, since
  // the same text passes the same filter every time.
  const std::vector<std::string> checked;
  for (int i = 0; i < count; ++i) {
    int chara = i % schema::kCharacterCount;
    int weapon = (i * 5 + i / schema::kCharacterCount) % schema::kWeaponCount;
    const auto [nick, clean] = pickNickname(i, banned);
    const std::vector<std::string>& words = clean ? checked : banned;
    char uid[24];
    std::snprintf(uid, sizeof uid, "ghost%05d", i);
    bool whole = true;
    const size_t first = batch.size();
    // Never store what players could not.
    auto write = [&](const NodePath& path, const nlohmann::json& rec) {
      OrderValues order;
      if (auto why = validateRecord(path, rec, words, order)) {
        whole = false;
        ++report.refused;
        if (report.reasons.size() < kReasonsKept) report.reasons.push_back(std::string(uid) + ": " + *why);
        return;
      }
      batch.push_back({path.parent, path.key, rec.dump(), order});
    };
    write({NodeKind::UserRecord, schema::joinPath(schema::usersListPath(std::to_string(chara))), uid,
           std::to_string(chara)},
          {{"nickname", nick},
           {"activeChara", std::to_string(chara)},
           {"activeWeapon", std::to_string(std::min(weapon, schema::kListedWeaponMax))},
           {"realActiveWeapon", std::to_string(weapon)},
           {"timeStamp", nowMs - static_cast<std::int64_t>(i) * 60000}});
    if (!whole) {
      batch.resize(first);  // a ghost without its player record is not seeded at all
      continue;
    }
    ghostScores(i, uid, nick, nowMs, write);
    ++report.written;
    if (i % kGhostsPerTransaction == kGhostsPerTransaction - 1) {
      store.putMany(batch, nowMs);
      batch.clear();
    }
  }
  store.putMany(batch, nowMs);
  return report;
}

bool playerListsEmpty(Store& store) {
  for (int c = 0; c < schema::kCharacterCount; ++c)
    if (!store.lastByField(schema::joinPath(schema::usersListPath(std::to_string(c))), OrderField::TimeStamp, 1).empty())
      return false;
  return true;
}

}  // namespace server
