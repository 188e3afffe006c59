#include "server/api/ingest_routes.h"

#include <optional>
#include <utility>

#include "server/context/context_files.h"
#include "server/core/digest.h"
#include "server/core/json_serializer.h"
#include "server/core/timestamps.h"
#include "server/store/ingestion.h"
#include "server/store/statement.h"

namespace tarnwick::server {
namespace {

HttpResponse duplicateReply() {
    JsonObject reply;
    reply["duplicate"] = JsonValue(true);
    reply["ingested"] = JsonValue(0);
    return jsonOk(std::move(reply));
}

HttpResponse processedReply(const IngestCounts& counts, const JsonValue& payload) {
    JsonObject reply;
    reply["accepted"] = JsonValue(true);
    reply["ingested"] = JsonValue(counts.ingested);
    reply["memories"] = JsonValue(counts.memories);
    reply["memorySessions"] = JsonValue(counts.memories);
    reply["removed"] = JsonValue(counts.removed);
    reply["memoryCleared"] = JsonValue(boolMember(payload, "memoryCleared", false));
    return jsonOk(std::move(reply));
}

}  // namespace

void registerIngestRoutes(ApiRouteTable& table) {
    table.add(DispatchStage::ingestRoutes, std::string(kContextIngestRoute), RouteCaller::client,
              ProjectKeyGate::required, handleIngest);
    table.add(DispatchStage::ingestRoutes, std::string(kReceiptIngestRoute), RouteCaller::client,
              ProjectKeyGate::required, handleIngest);
}

std::string ingestDigest(std::string_view route, std::string_view user, const JsonValue& payload) {
    std::string text(route);
    text += ':';
    // The user's digest, so that no user text can run into the payload's.
    text += sha256Hex(user);
    text += ':';
    appendJson(text, payload);
    return sha256Hex(text);
}

bool ingestMayReplace(const RouteCall& call, std::string_view kind, std::string_view id) {
    return call.isOwner() || userMayReplaceRecord(call.store, kind, call.projectId(), id, call.userId());
}

HttpResponse handleIngest(const RouteCall& call) {
    RecordStore& store = call.store;
    Transaction transaction(store.connection());
    if (!claimIngestDigest(transaction, call.projectId(), ingestDigest(call.route(), call.userId(), call.payload()),
                           nowMillis())) {
        transaction.commit();
        return duplicateReply();
    }

    IngestCounts counts;
    if (call.route() == kReceiptIngestRoute) {
        ingestReceipts(call, counts);
    } else {
        ingestContextFiles(call, counts);
        // A refusal leaves the transaction uncommitted: it rolls back here.
        if (auto refusal = ingestSessionMemory(call, counts)) return std::move(*refusal);
    }
    transaction.commit();
    return processedReply(counts, call.payload());
}

void ingestContextFiles(const RouteCall& call, IngestCounts& counts) {
    const ContextFileCaller caller{call.projectId(), call.userId(), call.isOwner()};
    const ContextFileCounts files = storeContextFiles(call.store, call.payload(), caller);
    counts.ingested += files.stored;
    counts.removed += files.removed;
}

}  // namespace tarnwick::server
