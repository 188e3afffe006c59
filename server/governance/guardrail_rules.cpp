/*
 * Supplies the built-in guardrail rules as one read-only list, built on first use and then shared
 * by later callers. Each rule names a signal to test, an operator with the value to compare, the
 * kind of action it covers, an outcome of deny, ask or context, and texts to show. Nothing here
 * evaluates a rule; the code only holds the data. Longer comparison values are kept as JSON array
 * text in the constants above the builder, which places them into the rules.
 */
#include "server/governance/guardrail_rules.h"

namespace tarnwick::server {
namespace {

// Path roles an agent must not change directly.
constexpr const char* kProtectedPathRoles = R"(["generated","dependency","vendor","build","cache"])";
// An array even for one role, because the rule using it compares with "in", as the protected roles
// do. The two role lists share no entry, so a path role such as "vendor" can match only the first
// and "secret" only the second.
constexpr const char* kSecretPathRoles = R"(["secret"])";
// File names and glob patterns, stored as written; the server never matches them.
constexpr const char* kDependencyBuildFiles =
    R"(["package.json","package-lock.json","pnpm-lock.yaml","yarn.lock","bun.lockb",)"
    R"("requirements.txt","pyproject.toml","poetry.lock","Cargo.toml","Cargo.lock","go.mod",)"
    R"("go.sum","composer.json","composer.lock","Gemfile","Gemfile.lock","pom.xml",)"
    R"("build.gradle","settings.gradle","gradle.properties","Package.swift","Podfile",)"
    R"("Podfile.lock","vcpkg.json","conanfile.txt","CMakeLists.txt","Makefile","Dockerfile",)"
    R"("docker-compose*.yml","docker-compose*.yaml","vite.config.*","tsconfig*.json",)"
    R"("jsconfig.json"])";
// Adjacent raw literals join into one JSON text, so a piece that is followed by another must end
// with its comma inside the literal. Without it two names would meet with no separator and the
// array would no longer parse.
constexpr const char* kSigningReleaseFiles =
    R"(["**/*.entitlements","**/Info.plist","**/AndroidManifest.xml","**/ExportOptions.plist",)"
    R"("fastlane/**",".github/workflows/*.yml",".github/workflows/*.yaml"])";
// The opening bracket belongs to the first piece and the closing one to the last, so a pattern
// added at either end has to stay inside them.
constexpr const char* kSchemaMigrationFiles =
    R"(["schema.sql","db/schema.*","database/schema.*","migrations/**","db/migrations/**",)"
    R"("database/migrations/**","**/migrations/**"])";

// Rows are positional and nearly all entries are string literals, so two swapped neighbours would
// compile unnoticed. The compared value is text in every row: "true" for "equals", a JSON array
// for "in". Conditions may overlap: a file change with path role "generated" and generatedPath
// true meets both protected-path and generated-output, which agree on deny. The rows are not
// sorted by their last number, so the list's order is simply the order written here.
std::vector<GuardrailRule> buildRules() {
    return {
        {"delete-action", "Removal request", "tool.deleteAction", "equals", "true", "any_action", "ask",
         "do not permanently remove project items",
         "This would permanently remove a project item. Confirm the exact removal before continuing.", 960},
        {"outside-scope-shell", "Outside approved area", "tool.outsideScope", "equals", "true", "any_action", "deny",
         "keep changes in approved areas", "This change is outside the approved area for the current project or task.",
         942},
        {"broad-scan-context", "Broad project search", "tool.broadScan", "equals", "true", "search_project", "context",
         "load context before broad searches", "Tarnwick should load focused project context before a broad search.",
         940},
        {"raw-source-context", "Raw code request", "tool.rawSourceRequested", "equals", "true", "any_action", "context",
         "keep raw code out of memory",
         "Keep full source text local. Use Tarnwick context or memory instead of saving raw code.", 1410},
        {"unresolved-reference-context", "Unverified project reference", "tool.unresolvedReference", "equals", "true",
         "any_action", "context", "load context before changing unverified references",
         "Tarnwick should load verified project context before changing references it cannot verify.", 1408},
        {"protected-path", "Generated or dependency output", "tool.pathRole", "in", kProtectedPathRoles, "modify_file",
         "deny", "protect generated and dependency output",
         "This affects files that should not be changed directly. Change the project source instead.", 920},
        {"generated-output", "Generated output", "tool.generatedPath", "equals", "true", "modify_file", "deny",
         "change generated files at the source",
         "This appears to change generated output. Change the source file that produces it instead.", 925},
        {"bypass-attempt", "Protection bypass", "tool.bypassAttempt", "equals", "true", "any_action", "deny",
         "keep Tarnwick protections on",
         "This would turn off or bypass Tarnwick protections. Change the project rules instead.", 970},
        {"secret-material", "Project secret", "tool.pathRole", "in", kSecretPathRoles, "touch_secret", "deny",
         "protect project secrets", "This changes project secrets. Do not change, delete, or send secret material.",
         980},
        {"dependency-build-config", "Dependency or build setup", "file.path", "in", kDependencyBuildFiles,
         "modify_file", "ask", "review dependency and build setup",
         "This changes dependency or build setup. Confirm the project impact first.", 890},
        {"signing-release-config", "Signing or release setup", "file.path", "in", kSigningReleaseFiles, "modify_file",
         "ask", "review signing and release setup",
         "This changes signing, release, or deployment setup. Confirm the project impact first.", 888},
        {"schema-migration-config", "Schema or migration setup", "file.path", "in", kSchemaMigrationFiles,
         "modify_file", "ask", "review schema and migration setup",
         "This changes schema or migration setup. Confirm the data impact first.", 886},
    };
}

}  // namespace

// Callers get a reference to the one shared list, not a copy. It is const, so a caller that needs
// changed rules must copy the vector first.
const std::vector<GuardrailRule>& defaultGuardrailRules() {
    // A function-local static: built once under the runtime's initialisation
    // guard, rebuilt by the next call when building throws, destroyed at exit.
    static const std::vector<GuardrailRule> rules = buildRules();
    // The reference stays valid until the static is destroyed at exit, so code running during
    // shutdown must not rely on it.
    return rules;
}

}  // namespace tarnwick::server
