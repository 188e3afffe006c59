#pragma once

// The exact JSON text of a decoded context packet, which replaces a protobuf
// request body so that the packet is then processed like a JSON body. The
// text is composed by appending fragments to one string (no JSON value is
// built), with no white space between tokens.

#include <string>
#include <string_view>
#include <vector>

#include "server/context/context_ingest_codec.h"

namespace tarnwick::server {

// `[` + each element as an escaped JSON string, separated by `,` + `]`.
// Empty elements are kept as `""`. Never throws but std::bad_alloc.
std::string jsonStringArray(const std::vector<std::string>& values);

// The object of one file record: all sixteen members, always, in the fixed
// order path, pathHash, filePathHash (pathHash again), sourceHash, tokenHash,
// language, role, byteSize, tokenCount, tokenBudget, symbols, references,
// dependencyEdges, chunks, diagnostics, summaries.
std::string contextFileJson(const ContextFileRecord& record);

// `[` + each record by contextFileJson, separated by `,` + `]`.
std::string contextFileListJson(const std::vector<ContextFileRecord>& records);

// `sessionMemory` trimmed of the six ASCII white-space bytes (space, tab, LF,
// VT, FF, CR) at both ends when the rest is at least two bytes framed by `{`
// and `}`; otherwise `{}`. Does not check that the framed text is JSON.
std::string sessionMemoryText(std::string_view sessionMemory);

// The JSON object text of the whole packet. The thirteen identity strings,
// `files` and `removedFiles` are always written; the other strings only when
// not empty, the two flags only as `true` when set, the key hashes only when
// the list is not empty, `sessionMemory` only when not empty.
//
// A brace-framed `sessionMemory` is spliced into the text only when it parses
// as exactly one JSON object; otherwise this throws ConfigError "Invalid
// context packet", so a session-memory text can never add members of its own
// to the packet.
std::string contextIngestJson(const ContextIngestMessage& message);

}  // namespace tarnwick::server
