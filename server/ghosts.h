#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "server/store.h"

namespace server {

struct SeedReport {
  int written = 0;                   // ghosts whose player record was stored
  int refused = 0;                   // records the record check refused (none are stored)
  std::vector<std::string> reasons;  // the first few, with the ghost they belong to
};

// Writes `count` ghost player records spread over every character and weapon, with
// varied nicknames that pass the filter, and their all-time and recent daily scores for the
// leaderboards, in batched transactions. Ghost uids are fixed, so seeding twice refreshes the
// same ghosts.
SeedReport seedGhosts(Store& store, int count, std::int64_t nowMs, const std::vector<std::string>& bannedWords);

// The nickname of ghost i: varied, at most 10 characters, and one the word list leaves as it
// is (a generated "id…" name when the list would change the first choice).
std::string ghostNickname(int i, const std::vector<std::string>& bannedWords);

// True when no character list holds a player yet.
bool playerListsEmpty(Store& store);

}  // namespace server
