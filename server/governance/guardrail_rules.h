#pragma once

// The twelve guardrails every project starts with. Program data: compiled
// in, never read from a file, never changed at run time. The seeding turns
// each row into one decision-tree record of the project.

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::server {

// One default rule. Every text is UTF-8 and owned by the row.
struct GuardrailRule {
    std::string id;             // stable key (lower-case words joined by "-"), unique in the table
    std::string name;           // title of the rule's condition
    std::string fact;           // dotted fact the condition tests ("tool.*" or "file.path")
    std::string operatorName;   // the comparison ("operator" is a keyword): "equals" (value true) or "in"
    std::string value;          // the comparison value as compact JSON text
    std::string trigger;        // "any_action", "search_project", "modify_file" or "touch_secret"
    std::string failAction;     // "ask", "deny" or "context"
    std::string guidance;       // short imperative line naming the guardrail
    std::string message;        // the sentence shown to the user
    std::int32_t priority = 0;  // higher first when guardrails are listed
};

// The table: exactly twelve rows in their fixed order. Every call returns
// the same object; callers only read it and keep no copy. Built on the first
// call (thread-safe one-time initialisation; a first call that fails for
// lack of memory throws and leaves the next call to build it anew) and
// destroyed at process exit.
const std::vector<GuardrailRule>& defaultGuardrailRules();

}  // namespace tarnwick::server
