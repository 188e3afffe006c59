#pragma once

// The two ingest routes through which client tools report what they saw:
// "contextIngest" (a project's files, removed files, the end of a full scan,
// the agents' session memory) and "receiptIngest" (receipts of agent
// actions). Both run through one frame, handleIngest: one write transaction,
// an ingest digest that lets one report be applied once per project, the
// route's steps and one reply.
//
// Everything here runs inside the router's hold of the store's lock, after the
// frame has admitted the caller and the project-key gate has passed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/api/route_rules.h"
#include "server/api/route_support.h"
#include "server/api/route_table.h"
#include "server/core/json_value.h"
#include "server/http/http_message.h"

namespace tarnwick::server {

// Most receipts one request may carry, whatever their sources.
inline constexpr std::size_t kMaxReceiptRecords = 500;

// What one processed request did.
struct IngestCounts {
    std::uint64_t ingested = 0;  // records written by the route's main step
    std::uint64_t memories = 0;  // memory entries stored
    std::uint64_t removed = 0;   // context records deleted
};

// Adds "contextIngest" and "receiptIngest" at DispatchStage::ingestRoutes.
void registerIngestRoutes(ApiRouteTable& table);

// sha256Hex of the route, ":", sha256Hex of the caller's user id, ":" and
// the serialised merged payload: the same for two bodies that differ only
// in member order or spacing, and another for another user's identical
// packet.
std::string ingestDigest(std::string_view route, std::string_view user, const JsonValue& payload);

// Whether this ingest may write the record (kind, project of the call, id):
// always for the owner; for a client as userMayReplaceRecord says (no such
// record, or its own user's). Throws what RecordStore::getRecord throws.
bool ingestMayReplace(const RouteCall& call, std::string_view kind, std::string_view id);

// The frame of both routes. In one write transaction: claims the digest in
// `ingestion` for the request's project; a claim already there commits and
// answers {"duplicate":true,"ingested":0}. Otherwise runs the route's steps
// (receipts; or context files, then session memory) and answers `accepted`,
// `ingested`, `memories`, `memorySessions` (= memories), `removed` and
// `memoryCleared` (the payload's flag). A refusal of a step, and every
// exception (ConfigError: 400 at the front; others: 500), rolls everything
// back, the digest included, so the same report can be sent again.
HttpResponse handleIngest(const RouteCall& call);

// The files of a context report, stored and removed by storeContextFiles
// for the caller (the owner, or a client with its own user's records only),
// counted in `ingested` and `removed`.
void ingestContextFiles(const RouteCall& call, IngestCounts& counts);

// The session memory of a context report: the memory clear the payload asks
// for; the savings events of `sessionMemory`; and, unless clearing, each
// memory entry as a `memory` record with its pathways, counted in
// `memories`. Throws ConfigError "Memory clear needs user scope", "Memory
// clear needs explicit scope" or "Invalid memory user scope"; returns the
// 403 server_owner_required reply for a client clearing a whole project
// (the frame then rolls back), else nothing.
std::optional<HttpResponse> ingestSessionMemory(const RouteCall& call, IngestCounts& counts);

// The receipts of a receipt report, from the first source that yields any
// (`receiptPayloads` batches, `receipts`, `activities`, `receipt`, the
// payload itself), each object stored once (insert only) and counted in
// `ingested` when new. Throws ConfigError "Mixed receipt project" for a
// batch naming another project, "Too many receipt records" for more than
// kMaxReceiptRecords entries.
void ingestReceipts(const RouteCall& call, IngestCounts& counts);

// Appends the receipts of one `receiptPayloads` batch: the elements of its
// `receipts` array, else its `receipt` object, else the batch itself.
void collectReceipts(JsonArray& receipts, const JsonValue& batch);

}  // namespace tarnwick::server
