#pragma once
// A fresh store for a benchmark: a SQLite file in a temporary directory, or a PostgreSQL schema
// of its own, dropped afterwards.
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>

#include "server/sql.h"

namespace bench {

struct StoreTarget {
  std::string dir, url, schema, pgUrl;
  StoreTarget(const std::string& kind, std::string postgresUrl) : pgUrl(std::move(postgresUrl)) {
    char tmpl[] = "/tmp/zanmora-bench.XXXXXX";
    dir = ::mkdtemp(tmpl);
    if (kind == "sqlite") {
      url = "sqlite:" + dir + "/store.db";
      return;
    }
    schema = "bench" + std::to_string(std::random_device{}());
    server::sql::openPostgres(pgUrl)->script("CREATE SCHEMA " + schema);
    url = pgUrl + (pgUrl.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema;
  }
  ~StoreTarget() {
    if (!schema.empty()) server::sql::openPostgres(pgUrl)->script("DROP SCHEMA " + schema + " CASCADE");
    std::filesystem::remove_all(dir);
  }
  StoreTarget(const StoreTarget&) = delete;
  StoreTarget& operator=(const StoreTarget&) = delete;
};

}  // namespace bench
