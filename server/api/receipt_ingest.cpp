// The step of "receiptIngest": the receipts found in the shapes client tools
// send, each stored once.

#include <string>
#include <utility>

#include "server/api/ingest_routes.h"
#include "server/core/config_error.h"
#include "server/core/digest.h"
#include "server/core/json_serializer.h"
#include "server/store/record_kinds.h"

namespace tarnwick::server {
namespace {

void appendAll(JsonArray& receipts, const JsonArray& more) {
    receipts.insert(receipts.end(), more.begin(), more.end());
}

}  // namespace

// Takes one shape per batch, tested in order. A `receipts` array wins even when empty, so
// {"receipts":[]} adds nothing, while a batch with neither an array nor a `receipt` object is
// itself taken as the receipt.
void collectReceipts(JsonArray& receipts, const JsonValue& batch) {
    const JsonValue& list = batch.member("receipts");
    const JsonValue& single = batch.member("receipt");
    if (list.isArray()) {
        appendAll(receipts, list.asArray());
    } else if (single.isObject()) {
        receipts.push_back(single);
    } else {
        receipts.push_back(batch);
    }
}

void ingestReceipts(const RouteCall& call, IngestCounts& counts) {
    const JsonValue& payload = call.payload();
    const std::string& project = call.projectId();

    JsonArray receipts;
    const JsonValue& batches = payload.member("receiptPayloads");
    if (batches.isArray()) {
        for (const JsonValue& batch : batches.asArray()) {
            // Thrown before the first putRecord, so one batch naming another project keeps the
            // whole request out of the store.
            if (stringMember(batch, "projectId", project) != project) throw ConfigError("Mixed receipt project");
            collectReceipts(receipts, batch);
        }
    } else {
        appendAll(receipts, payload.member("receipts").asArray());
    }
    // The fallbacks from here on test what was collected, not which member was present, so batches
    // that yielded nothing also reach them.
    if (receipts.empty()) appendAll(receipts, payload.member("activities").asArray());
    if (receipts.empty() && payload.member("receipt").isObject()) receipts.push_back(payload.member("receipt"));
    if (receipts.empty()) receipts.push_back(payload);
    // Counted before the loop below skips non-objects, so those use up the limit too.
    if (receipts.size() > kMaxReceiptRecords) throw ConfigError("Too many receipt records");

    for (const JsonValue& receipt : receipts) {
        if (!receipt.isObject()) continue;
        std::string id = firstStringMember(receipt, {"localReceiptId", "id", "receiptId"});
        // Derived from the receipt as it arrived, before userId is set or the key stripped, so
        // those edits don't affect the id.
        if (id.empty()) id = derivedId({project, serializeJson(receipt)});
        JsonObject record = receipt.asObject();
        record["id"] = JsonValue(std::move(id));
        // A client's own id replaces any userId in the receipt; the owner's receipts keep theirs.
        if (!call.isOwner()) record["userId"] = JsonValue(call.userId());
        // putRecord drops `apiKey` with the other credentials it never keeps.
        stripCallerProjectKey(record);
        if (call.store.putRecord(kReceiptKind, project, record, true)) ++counts.ingested;
    }
}

}  // namespace tarnwick::server
