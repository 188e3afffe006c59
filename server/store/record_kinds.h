#pragma once

// The record kinds: the `kind` column of the `records` table, one name for
// each kind the server keeps. Records of "projects", "apiKeys",
// "dashboardAuth" and "browserSessions" live in project ""; the others in
// the project they belong to.

#include <string_view>

namespace tarnwick::server {

// Projects, one record per project whose id is the project id.
inline constexpr std::string_view kProjectRecordKind = "projects";
// API keys, each holding the hash of its secret (never the secret).
inline constexpr std::string_view kApiKeyKind = "apiKeys";
// The dashboard password and its sign-in attempts.
inline constexpr std::string_view kPasswordRecordKind = "dashboardAuth";
// Live browser sessions of the dashboard, by the hash of their token.
inline constexpr std::string_view kBrowserSessionKind = "browserSessions";
inline constexpr std::string_view kUsersKind = "users";
inline constexpr std::string_view kSettingsKind = "settings";

// What client tools report: context files, receipts of agent actions,
// session memory and its savings events.
inline constexpr std::string_view kContextKind = "context";
inline constexpr std::string_view kReceiptKind = "receipts";
inline constexpr std::string_view kMemoryKind = "memory";
inline constexpr std::string_view kSavingsKind = "savings";
// The pathways recall reads, drawn from the memory.
inline constexpr std::string_view kPathwayKind = "pathways";
// A project's recall settings, and the log of recalls asked to be recorded.
inline constexpr std::string_view kRecallConfigKind = "recallConfig";
inline constexpr std::string_view kRecallKind = "recalls";

// The `contextScope` of a context record that is the owner's guidance (a
// developer note), not a file of the project map.
inline constexpr std::string_view kDeveloperOverrideScope = "developerOverride";

// The project's guardrails.
inline constexpr std::string_view kDecisionsKind = "decisions";
inline constexpr std::string_view kReceiptRulesKind = "receiptRules";

}  // namespace tarnwick::server
