#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "server/store.h"

namespace server {

// Writes `count` ghost player records spread over every character and weapon, with
// varied nicknames that pass the filter, and their all-time and recent daily scores for the
// leaderboards. Ghost uids are fixed, so seeding twice refreshes the same ghosts. Returns how many were written.
int seedGhosts(Store& store, int count, std::int64_t nowMs, const std::vector<std::string>& bannedWords);

// True when no character list holds a player yet.
bool playerListsEmpty(Store& store);

}  // namespace server
