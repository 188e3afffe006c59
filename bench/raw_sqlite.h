#pragma once

// What the benchmarks that measure the store against plain SQLite share: a
// scratch folder that is removed again, and a direct connection opened with
// the store's flags, pragmas and schema, so the two sides differ only in the
// work the store does on top.

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "server/core/local_config.h"
#include "server/store/record_store.h"
#include "server/store/schema.h"
#include "server/store/statement.h"

namespace tarnwick::bench {

// A fresh folder <base>/<name>-XXXXXX, removed with its content at the end.
struct Scratch {
    Scratch(const std::filesystem::path& base, const char* name) {
        std::string pattern = (base / (std::string(name) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::filesystem::path root;
};

// A direct connection set up exactly as the store sets up its own.
struct RawDatabase {
    explicit RawDatabase(const std::filesystem::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            throw std::runtime_error("cannot open raw database");
        }
        sqlite3_busy_timeout(db, 5000);
        std::string pragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; ";
        if (sqlite3_libversion_number() >= 3041000) pragmas += "PRAGMA trusted_schema=OFF; ";
        pragmas +=
            "PRAGMA temp_store=MEMORY; PRAGMA cache_size=-4096; PRAGMA wal_autocheckpoint=256; "
            "PRAGMA max_page_count=262144;";
        server::execSql(db, pragmas.c_str());
        server::applyMigrations(db, server::migrationScripts());
    }
    ~RawDatabase() { sqlite3_close(db); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;
    sqlite3* db = nullptr;
};

// A record store and a raw connection side by side, each on a scratch
// folder of its own under `base`.
struct StoreBesideRaw {
    StoreBesideRaw(const std::filesystem::path& base, const char* name)
        : storeRoot(base, (std::string(name) + "-store").c_str()),
          rawRoot(base, (std::string(name) + "-raw").c_str()),
          store(storeConfig(storeRoot.root)),
          raw(rawRoot.root / "raw.sqlite") {}

    static server::LocalConfig storeConfig(const std::filesystem::path& root) {
        server::LocalConfig config;
        config.dataRoot = root;
        config.databasePath = root / "data" / "tarnwick.sqlite";
        return config;
    }

    Scratch storeRoot;
    Scratch rawRoot;
    server::RecordStore store;
    RawDatabase raw;
};

}  // namespace tarnwick::bench
