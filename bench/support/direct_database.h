#pragma once

// What the benchmarks that set the store beside plain SQLite share: a
// scratch folder removed at the end, and a second database connection set
// up exactly as the store sets up its own (flags, busy timeout, pragmas,
// size bound, schema), on which the baseline runs the same statements.

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "server/store/record_store.h"
#include "server/store/schema.h"
#include "server/store/statement.h"

namespace tarnwick::bench {

// A fresh folder `name`-XXXXXX under `base`, removed with everything in it.
struct ScratchFolder {
    explicit ScratchFolder(const std::filesystem::path& base, const char* name) {
        std::string pattern = (base / (std::string(name) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::filesystem::path root;
};

// A direct connection set up exactly as the store sets up its own.
struct DirectDatabase {
    explicit DirectDatabase(const std::filesystem::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            throw std::runtime_error("cannot open the direct database");
        }
        sqlite3_busy_timeout(db, server::kBusyTimeoutMs);
        std::string pragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; ";
        if (sqlite3_libversion_number() >= 3041000) pragmas += "PRAGMA trusted_schema=OFF; ";
        pragmas += "PRAGMA temp_store=MEMORY; PRAGMA cache_size=-4096; PRAGMA wal_autocheckpoint=256; "
                   "PRAGMA max_page_count=262144;";
        server::execSql(db, pragmas.c_str());
        server::applyMigrations(db, server::migrationScripts());
    }
    ~DirectDatabase() { sqlite3_close(db); }
    DirectDatabase(const DirectDatabase&) = delete;
    DirectDatabase& operator=(const DirectDatabase&) = delete;

    sqlite3* db = nullptr;
};

}  // namespace tarnwick::bench
