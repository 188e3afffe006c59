/*
 * Pins the rule table returned by defaultGuardrailRules() to a literal copy kept here, so a change
 * to any compared field or to the row order fails a test. One test checks the identity and size of
 * the returned vector, one compares it row by row with kExpected, and one looks at the table as a
 * whole: list lengths and the order the priorities produce. The tests share only constant data and
 * can run in any order. Adding a rule means a new row at the same position in kExpected, plus new
 * counts and a new priority order in the other two tests.
 */
#include "server/governance/guardrail_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/core/json_parser.h"

namespace tarnwick::server {
namespace {

// One row of the expected table. Rows are filled by position, so the member order here must match
// the order of the initializers in kExpected; swapping two of the neighbouring string members
// would still compile and would compare the wrong texts.
struct ExpectedRule {
    const char* id;
    const char* name;
    const char* fact;
    const char* operatorName;
    const char* trigger;
    const char* failAction;
    int priority;
    const char* guidance;
    const char* message;
    std::vector<std::string> list;  // empty: the value is the boolean true
};

// The named lists must stay above kExpected. Namespace-scope objects in one source file are
// initialized in order of definition, and kExpected copies these vectors into its rows; a list
// defined below it would still be unconstructed at that point.
const std::vector<std::string> kPathRoles = {"generated", "dependency", "vendor", "build", "cache"};
const std::vector<std::string> kDependencyFiles = {"package.json",
                                                   "package-lock.json",
                                                   "pnpm-lock.yaml",
                                                   "yarn.lock",
                                                   "bun.lockb",
                                                   "requirements.txt",
                                                   "pyproject.toml",
                                                   "poetry.lock",
                                                   "Cargo.toml",
                                                   "Cargo.lock",
                                                   "go.mod",
                                                   "go.sum",
                                                   "composer.json",
                                                   "composer.lock",
                                                   "Gemfile",
                                                   "Gemfile.lock",
                                                   "pom.xml",
                                                   "build.gradle",
                                                   "settings.gradle",
                                                   "gradle.properties",
                                                   "Package.swift",
                                                   "Podfile",
                                                   "Podfile.lock",
                                                   "vcpkg.json",
                                                   "conanfile.txt",
                                                   "CMakeLists.txt",
                                                   "Makefile",
                                                   "Dockerfile",
                                                   "docker-compose*.yml",
                                                   "docker-compose*.yaml",
                                                   "vite.config.*",
                                                   "tsconfig*.json",
                                                   "jsconfig.json"};
// The wildcard entries are compared as plain text. Nothing in these tests matches a path against
// them, so a pattern that is spelled the same on both sides passes whatever it would match.
const std::vector<std::string> kReleaseFiles = {"**/*.entitlements",       "**/Info.plist", "**/AndroidManifest.xml",
                                                "**/ExportOptions.plist",  "fastlane/**",   ".github/workflows/*.yml",
                                                ".github/workflows/*.yaml"};
const std::vector<std::string> kMigrationFiles = {"schema.sql",      "db/schema.*",      "database/schema.*",
                                                  "migrations/**",   "db/migrations/**", "database/migrations/**",
                                                  "**/migrations/**"};

// Row order is part of the expectation and does not follow priority: the row with 1410 is fourth
// and the one with 925 comes after the one with 920. The last test refers to these rows by their
// 1-based position, so moving a row changes its expected numbers too.
const ExpectedRule kExpected[] = {
    {"delete-action",
     "Removal request",
     "tool.deleteAction",
     "equals",
     "any_action",
     "ask",
     960,
     "do not permanently remove project items",
     "This would permanently remove a project item. Confirm the exact removal before continuing.",
     {}},
    {"outside-scope-shell",
     "Outside approved area",
     "tool.outsideScope",
     "equals",
     "any_action",
     "deny",
     942,
     "keep changes in approved areas",
     "This change is outside the approved area for the current project or task.",
     {}},
    {"broad-scan-context",
     "Broad project search",
     "tool.broadScan",
     "equals",
     "search_project",
     "context",
     940,
     "load context before broad searches",
     "Tarnwick should load focused project context before a broad search.",
     {}},
    {"raw-source-context",
     "Raw code request",
     "tool.rawSourceRequested",
     "equals",
     "any_action",
     "context",
     1410,
     "keep raw code out of memory",
     "Keep full source text local. Use Tarnwick context or memory instead of saving raw code.",
     {}},
    {"unresolved-reference-context",
     "Unverified project reference",
     "tool.unresolvedReference",
     "equals",
     "any_action",
     "context",
     1408,
     "load context before changing unverified references",
     "Tarnwick should load verified project context before changing references it cannot verify.",
     {}},
    {"protected-path", "Generated or dependency output", "tool.pathRole", "in", "modify_file", "deny", 920,
     "protect generated and dependency output",
     "This affects files that should not be changed directly. Change the project source instead.", kPathRoles},
    {"generated-output",
     "Generated output",
     "tool.generatedPath",
     "equals",
     "modify_file",
     "deny",
     925,
     "change generated files at the source",
     "This appears to change generated output. Change the source file that produces it instead.",
     {}},
    {"bypass-attempt",
     "Protection bypass",
     "tool.bypassAttempt",
     "equals",
     "any_action",
     "deny",
     970,
     "keep Tarnwick protections on",
     "This would turn off or bypass Tarnwick protections. Change the project rules instead.",
     {}},
    {"secret-material",
     "Project secret",
     "tool.pathRole",
     "in",
     "touch_secret",
     "deny",
     980,
     "protect project secrets",
     "This changes project secrets. Do not change, delete, or send secret material.",
     {"secret"}},
    {"dependency-build-config", "Dependency or build setup", "file.path", "in", "modify_file", "ask", 890,
     "review dependency and build setup", "This changes dependency or build setup. Confirm the project impact first.",
     kDependencyFiles},
    {"signing-release-config", "Signing or release setup", "file.path", "in", "modify_file", "ask", 888,
     "review signing and release setup",
     "This changes signing, release, or deployment setup. Confirm the project impact first.", kReleaseFiles},
    {"schema-migration-config", "Schema or migration setup", "file.path", "in", "modify_file", "ask", 886,
     "review schema and migration setup", "This changes schema or migration setup. Confirm the data impact first.",
     kMigrationFiles},
};

TEST(DefaultGuardrailRules, EveryCallReturnsTheSameTwelveRows) {
    const std::vector<GuardrailRule>& rules = defaultGuardrailRules();
    // Compares addresses, not contents: both calls must yield the same vector object, so returning
    // an equal but separate table would fail.
    EXPECT_EQ(&rules, &defaultGuardrailRules());
    EXPECT_EQ(rules.size(), 12u);
    // Capacity equal to size means the storage was allocated for exactly this many rows. A vector
    // grown by doubling from one element would end with room for 16 and fail here.
    EXPECT_EQ(rules.capacity(), 12u);
}

TEST(DefaultGuardrailRules, RowsMatchTheTableInOrder) {
    const std::vector<GuardrailRule>& rules = defaultGuardrailRules();
    // Must be the fatal ASSERT form: the loop indexes kExpected with a position from rules, so a
    // longer rule table would read past the end of the array if the test carried on.
    ASSERT_EQ(rules.size(), std::size(kExpected));
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const GuardrailRule& rule = rules[i];
        const ExpectedRule& expected = kExpected[i];
        // Adds the expected id to each failure message in this pass; without it, a mismatch in the
        // loop would not say which row it belongs to.
        SCOPED_TRACE(expected.id);
        EXPECT_EQ(rule.id, expected.id);
        EXPECT_EQ(rule.name, expected.name);
        EXPECT_EQ(rule.fact, expected.fact);
        EXPECT_EQ(rule.operatorName, expected.operatorName);
        EXPECT_EQ(rule.trigger, expected.trigger);
        EXPECT_EQ(rule.failAction, expected.failAction);
        EXPECT_EQ(rule.priority, expected.priority);
        EXPECT_EQ(rule.guidance, expected.guidance);
        EXPECT_EQ(rule.message, expected.message);

        // The value is compact JSON text: true for "equals", an array of strings for "in".
        const JsonValue value = parseJson(rule.value);
        // An empty list selects the boolean case, so a row whose rule has a list must never leave
        // it out. The raw text is compared as well as the parsed value, because parsing alone
        // would also accept "true" with whitespace around it.
        if (expected.list.empty()) {
            EXPECT_EQ(rule.value, "true");
            EXPECT_TRUE(value.isBool() && value.asBool(false));
        } else {
            // Searches the whole text, including the inside of the strings. That works as a
            // compactness check only while no list entry contains a space; an entry such as "my
            // file.txt" would fail here even in compact JSON.
            EXPECT_EQ(rule.value.find(' '), std::string::npos);
            std::vector<std::string> strings;
            for (const JsonValue& element : value.asArray()) {
                EXPECT_TRUE(element.isString());
                strings.push_back(element.asString());
            }
            // Vector equality covers length, order and duplicates, so the same entries in another
            // order fail.
            EXPECT_EQ(strings, expected.list);
        }
    }
}

TEST(DefaultGuardrailRules, ListSizesAndPriorityOrder) {
    const std::vector<GuardrailRule>& rules = defaultGuardrailRules();
    std::vector<std::size_t> listSizes;
    std::vector<int> byPriority;  // 1-based row numbers, highest priority first
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const JsonValue value = parseJson(rules[i].value);
        // Rows with a boolean value add nothing, so the sizes line up with the list rows only:
        // rows 6, 9, 10, 11 and 12 give 5, 1, 33, 7 and 7.
        if (value.isArray()) listSizes.push_back(value.asArray().size());
        byPriority.push_back(static_cast<int>(i + 1));
    }
    EXPECT_EQ(listSizes, (std::vector<std::size_t>{5, 1, 33, 7, 7}));
    // The sort moves row numbers and leaves the shared table untouched. The numbers start at 1,
    // hence the subtraction before each lookup. For example, row 7 with 925 goes ahead of row 6
    // with 920.
    std::stable_sort(byPriority.begin(), byPriority.end(),
                     [&](int a, int b) { return rules[a - 1].priority > rules[b - 1].priority; });
    EXPECT_EQ(byPriority, (std::vector<int>{4, 5, 9, 8, 1, 2, 3, 7, 6, 10, 11, 12}));
    // Needed besides the order check, because a stable sort keeps tied rows in table order: if
    // rows 10 and 11 both had 890, the order above would still pass. After sorting, equal
    // priorities are neighbours, so comparing adjacent pairs proves that all priorities differ.
    // The loop starts at 1 because each step looks back one place.
    for (std::size_t i = 1; i < byPriority.size(); ++i) {
        EXPECT_NE(rules[byPriority[i - 1] - 1].priority, rules[byPriority[i] - 1].priority);
    }
}

}  // namespace
}  // namespace tarnwick::server
