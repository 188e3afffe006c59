#pragma once

// The context files a client tool reports: each file stored as a `context`
// record of the project, the files it reports removed, and, at the end of a
// full scan, the workspace's records of every other scan deleted.
//
// Runs inside the ingest's write transaction, under the store's lock.

#include <cstdint>
#include <string_view>

#include "server/core/json_value.h"
#include "server/store/record_store.h"

namespace tarnwick::server {

// Who reports: the owner writes and removes any record of the project; a
// client only records that are absent or its own user's
// (userMayReplaceRecord).
struct ContextFileCaller {
    std::string_view project;
    std::string_view user;
    bool owner = false;
};

// What one report did.
struct ContextFileCounts {
    std::uint64_t stored = 0;   // context records written
    std::uint64_t removed = 0;  // context records deleted
};

// The files of a context report: `files` (else `contexts`) of the payload's
// `snapshot` object (else of the payload), at most kContextPacketMaxFiles
// entries (else ConfigError "Too many context records"), each object entry
// stored as a `context` record (non-objects, and a client's entries naming
// another user's record, skipped and not counted); then the top-level
// `removedFiles` and, for a completed scan, every record of the workspace
// from another scan are deleted and counted in `removed` (for a client,
// only its own user's records). Throws what RecordStore::putRecord and
// deleteRecord throw.
ContextFileCounts storeContextFiles(RecordStore& store, const JsonValue& payload, const ContextFileCaller& caller);

}  // namespace tarnwick::server
