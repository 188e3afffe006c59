#pragma once

// A project's default guardrails as stored records: one `decisions` record
// per default rule and one `receiptRules` record, under ids derived from the
// project id, so every seeding of a project finds what an earlier one wrote.

#include <string>
#include <string_view>

#include "server/core/json_value.h"
#include "server/store/record_store.h"

namespace tarnwick::server {

inline constexpr std::string_view kDefaultDecisionDescription = "Default Tarnwick project guardrail.";
inline constexpr std::string_view kDefaultReceiptRuleName = "Project activity receipts";
inline constexpr int kDefaultReceiptRulePriority = 100;

// Ids of the seeded records: derivedId(project, rule id), derivedId(decision
// id, "condition") and derivedId(project, "receipt-rule").
std::string defaultDecisionId(std::string_view project, std::string_view ruleId);
std::string defaultConditionId(std::string_view decisionId);
std::string defaultReceiptRuleId(std::string_view project);

// The seeded 9-member receipt rule, before the store's stamps.
JsonObject defaultReceiptRuleBody(std::string_view project);

// Writes the twelve default decisions (in table order) and then the receipt
// rule of `project`. Without `force` each of the thirteen ids is looked up on
// its own and a stored row, whatever its status or content, is kept; with
// `force` every one is written anew, replacing the stored body. Records of
// the project under other ids are never touched.
// Caller holds a StoreHold and has a Transaction open; a failure throws
// (std::runtime_error from the store, ConfigError "Record exceeds limit")
// and leaves the rollback to the caller's transaction.
void seedDefaultDecisions(RecordStore& store, std::string_view project, bool force);

}  // namespace tarnwick::server
