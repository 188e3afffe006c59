/*
 * Turns the compiled-in guardrail table into stored records of one project. seedDefaultDecisions
 * walks the table, derives each record's id from the project and the rule, and writes the body
 * that decisionBody builds; the receipt rule follows last. Because the ids are derived and not
 * random, a later run finds the same rows and can keep or replace them.
 */
#include "server/governance/guardrail_seeding.h"

#include <utility>

#include "server/core/digest.h"
#include "server/core/json_parser.h"
#include "server/governance/guardrail_rules.h"
#include "server/store/record_kinds.h"

namespace tarnwick::server {
namespace {

JsonValue stopOutcome() {
    JsonObject outcome;
    outcome["stop"] = JsonValue(true);
    return JsonValue(std::move(outcome));
}

// The condition's id is derived once and used twice, as the condition's own `id` and as
// `rootConditionId`; the two must stay equal for the root to be found among `conditions`.
JsonObject decisionBody(const std::string& decisionId, const GuardrailRule& rule) {
    const std::string conditionId = defaultConditionId(decisionId);

    JsonObject pass;
    pass["action"] = JsonValue(rule.failAction);
    pass["message"] = JsonValue(rule.message);
    pass["stop"] = JsonValue(true);

    JsonObject condition;
    condition["id"] = JsonValue(conditionId);
    condition["name"] = JsonValue(rule.name);
    condition["fact"] = JsonValue(rule.fact);
    condition["operator"] = JsonValue(rule.operatorName);
    // The table holds this value as JSON text, so it is parsed: the text true becomes a boolean,
    // where plain wrapping would store the string "true".
    condition["value"] = parseJson(rule.value);
    condition["pass"] = JsonValue(std::move(pass));
    condition["fail"] = stopOutcome();

    // Repeats the action and message of the condition's `pass` but carries no `stop` member.
    JsonObject defaultPass;
    defaultPass["action"] = JsonValue(rule.failAction);
    defaultPass["message"] = JsonValue(rule.message);

    JsonObject decision;
    decision["id"] = JsonValue(decisionId);
    decision["decisionId"] = JsonValue(decisionId);
    decision["name"] = JsonValue(rule.guidance);
    decision["description"] = JsonValue(kDefaultDecisionDescription);
    decision["status"] = JsonValue("active");
    decision["priority"] = JsonValue(rule.priority);
    decision["scopeMode"] = JsonValue("global");
    decision["trigger"] = JsonValue(rule.trigger);
    decision["rootConditionId"] = JsonValue(conditionId);
    decision["conditions"] = JsonValue(JsonArray{JsonValue(std::move(condition))});
    decision["defaultPass"] = JsonValue(std::move(defaultPass));
    decision["defaultFail"] = stopOutcome();
    decision["action"] = JsonValue(rule.failAction);
    decision["message"] = JsonValue(rule.message);
    decision["scope"] = JsonValue(JsonArray{});
    decision["strictness"] = JsonValue("normal");
    decision["restoreStrategy"] = JsonValue("default:" + rule.id);
    return decision;
}

}  // namespace

std::string defaultDecisionId(std::string_view project, std::string_view ruleId) {
    return derivedId({project, ruleId});
}

std::string defaultConditionId(std::string_view decisionId) { return derivedId({decisionId, "condition"}); }

std::string defaultReceiptRuleId(std::string_view project) { return derivedId({project, "receipt-rule"}); }

JsonObject defaultReceiptRuleBody(std::string_view project) {
    const std::string id = defaultReceiptRuleId(project);
    JsonObject ruleTree;
    ruleTree["receipt"] = JsonValue("audit");

    JsonObject rule;
    rule["id"] = JsonValue(id);
    rule["receiptRuleId"] = JsonValue(id);
    rule["name"] = JsonValue(kDefaultReceiptRuleName);
    rule["status"] = JsonValue("active");
    rule["priority"] = JsonValue(kDefaultReceiptRulePriority);
    rule["ruleTree"] = JsonValue(std::move(ruleTree));
    rule["logTargets"] = JsonValue(JsonArray{JsonValue("local")});
    rule["emailTargets"] = JsonValue(JsonArray{});
    rule["notifyTargets"] = JsonValue(JsonArray{});
    return rule;
}

void seedDefaultDecisions(RecordStore& store, std::string_view project, bool force) {
    for (const GuardrailRule& rule : defaultGuardrailRules()) {
        const std::string id = defaultDecisionId(project, rule.id);
        // Only a null lookup leads to a write, so a run without `force` fills gaps: with ten of
        // twelve decisions stored, it writes two. With `force` the lookup is skipped altogether.
        if (!force && !store.getRecord(kDecisionsKind, project, id).isNull()) continue;
        JsonObject body = decisionBody(id, rule);
        store.putRecord(kDecisionsKind, project, body, false);
    }
    // Returning here is right only while the receipt rule is the last step; anything seeded after
    // it would be skipped whenever the rule already exists.
    if (!force && !store.getRecord(kReceiptRulesKind, project, defaultReceiptRuleId(project)).isNull()) return;
    JsonObject body = defaultReceiptRuleBody(project);
    store.putRecord(kReceiptRulesKind, project, body, false);
}

}  // namespace tarnwick::server
