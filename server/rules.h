#pragma once
// Which database paths exist, who may touch them, and what a stored record must look like.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "schema/cloud.h"
#include "server/store.h"

namespace server {

enum class NodeKind {
  Configs,          // "configs": operators only, players read
  UserRecord,       // users/activeChara{c}/{uid}
  UserList,         // users/activeChara{c}
  AllTimeRecord,    // allTime/{uid}
  AllTimeList,      // allTime
  TodayRecord,      // today/{date}/{uid}
  TodayList,        // today/{date}
};

struct NodePath {
  NodeKind kind;
  std::string parent;  // store parent of the node (records) or of the children (lists)
  std::string key;     // store key of a record; empty for lists
  std::string chara;   // {c} for user paths
};

// Parses a path below /v1/db/. Returns nullopt for every path outside the tree.
std::optional<NodePath> parseDbPath(const std::string& path);

// Whether a list may be ordered by this field.
bool orderableBy(NodeKind list, OrderField field);

bool isValidKey(const std::string& key);
bool isValidDateKey(const std::string& key);
bool isCatalogueId(const std::string& id, int count);

// Checks a record against its table; returns the reason when refused, and fills the
// ordering columns when accepted.
std::optional<std::string> validateRecord(const NodePath& path, const nlohmann::json& value,
                                          const std::vector<std::string>& bannedWords,
                                          OrderValues& order);

// Checks a value for one key of the operator's "configs" record.
std::optional<std::string> validateConfigValue(const std::string& key, const nlohmann::json& value);

}  // namespace server
