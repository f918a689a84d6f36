#include "server/ghosts.h"

#include <cstdio>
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

std::string ghostNickname(int i) {
  // Every few ghosts keep the game's generated first nickname, as many players do.
  if (i % 7 == 6) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "id%08d", (i * 7919 + 1234567) % 100000000);
    return buf;
  }
  std::string name = kNames[i % kNameCount];
  int round = i / kNameCount;
  if (round > 0 || i % 3 == 1) name += std::to_string((i * 37 + 11) % 100 + round);
  return name;
}

}  // namespace

int seedGhosts(Store& store, int count, std::int64_t nowMs, const std::vector<std::string>& banned) {
  int written = 0;
  for (int i = 0; i < count; ++i) {
    int chara = i % kCharacterCount;
    int weapon = (i * 5 + i / kCharacterCount) % kWeaponCount;
    std::string nick = ghostNickname(i);
    if (sanitizeNickname(nick, banned) != nick) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "id%08d", 10000000 + i);
      nick = buf;
    }
    nlohmann::json rec = {{"nickname", nick},
                          {"activeChara", std::to_string(chara)},
                          {"activeWeapon", std::to_string(weapon > 4 ? 4 : weapon)},
                          {"realActiveWeapon", std::to_string(weapon)},
                          {"timeStamp", nowMs - static_cast<std::int64_t>(i) * 60000}};
    char uid[24];
    std::snprintf(uid, sizeof uid, "ghost%05d", i);
    NodePath path{NodeKind::UserRecord, "users/activeChara" + std::to_string(chara), uid,
                  std::to_string(chara)};
    OrderValues order;
    if (validateRecord(path, rec, banned, order)) continue;  // never store what players could not
    store.put(path.parent, path.key, rec.dump(), order, nowMs);
    ++written;
  }
  return written;
}

bool playerListsEmpty(Store& store) {
  for (int c = 0; c < kCharacterCount; ++c)
    if (!store.lastByField("users/activeChara" + std::to_string(c), OrderField::TimeStamp, 1).empty())
      return false;
  return true;
}

}  // namespace server
