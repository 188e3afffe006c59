/*
 * Checks the built-in language pack catalogue, both as raw JSON text and as the parsed value that
 * languagePackCatalogue returns. Two hand-written tables hold the expected values, and row i of
 * either table is compared with pack i, so both must follow catalogue order. Some tests compare
 * packs with these tables, others apply rules to every pack, such as member sets, name patterns,
 * confidence steps and diagnostic prefixes. One pack is also spelled out in full, and another has
 * its special members pinned. Adding or moving a pack therefore means updating both tables and the
 * totals in the tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"
#include "server/governance/language_packs.h"

namespace tarnwick::server {
namespace {

using Strings = std::vector<std::string>;

// Copies the elements in order, so comparisons made with the result are sensitive to order as well
// as content.
Strings strings(const JsonValue& array) {
    Strings out;
    for (const JsonValue& element : array.asArray()) out.push_back(element.asString());
    return out;
}

// A set forgets order, so this answers only which members an object has. Member order is checked
// separately on the raw text.
std::set<std::string> keys(const JsonValue& object) {
    std::set<std::string> out;
    for (const auto& [key, value] : object.asObject()) out.insert(key);
    return out;
}

// An empty array passes, while an empty string inside an array does not. Callers that need at
// least one element test for that themselves.
bool isStringArray(const JsonValue& value) {
    if (!value.isArray()) return false;
    for (const JsonValue& element : value.asArray()) {
        if (!element.isString() || element.asString().empty()) return false;
    }
    return true;
}

// The pack table: name, description, extensions, parser type, languages,
// fallback and largest chunk of every pack, in catalogue order.
struct PackRow {
    std::string name;
    std::string description;
    Strings extensions;
    std::string parserType;
    Strings languages;
    std::string fallback;
    // A double because it is compared directly with the result of asNumber.
    double maxChunkBytes;
};

// Rows are matched with packs by position, and TextStoresPackMembersInTheirOrder also takes the
// end of one pack from the start of the next row. The first 22 rows are alphabetical and corvane
// comes last, so sorting the table would break the match. Extensions are compared as ordered lists
// too. An entry with two dots, such as .build.cs or .d.ts, is an entry of its own beside .cs or
// .ts.
const std::vector<PackRow>& packTable() {
    static const std::vector<PackRow> rows = {
        // clang-format off
    {"android",
     "Analyzer definition for Android manifests, Gradle Android modules, resources, build variants, and mobile app configuration.",
     {".xml", ".gradle", ".kts", ".properties", ".pro"},
     "structured-config", {"android", "android-manifest", "gradle", "resource-xml", "proguard"}, "generic-text", 2200},
    {"apple-platforms",
     "Analyzer definition for Objective-C, iOS, iPadOS, macOS, Xcode project metadata, storyboards, plists, and entitlements.",
     {".m", ".mm", ".storyboard", ".xib", ".plist", ".entitlements", ".xcconfig", ".pbxproj"},
     "generic", {"objective-c", "objective-cpp", "ios", "ipados", "macos", "xcode", "plist"}, "generic-text", 2200},
    {"c-cpp",
     "Analyzer definition for C, C++, headers, CMake, compile commands, includes, and native FFI exports.",
     {".c", ".h", ".cc", ".cpp", ".cxx", ".hh", ".hpp", ".hxx"},
     "tree-sitter", {"c", "cpp", "cmake", "json"}, "generic-text", 2400},
    {"config-build",
     "Analyzer definition for structured config, Docker, CMake, Make, package scripts, and build references.",
     {".json", ".yaml", ".yml", ".toml", ".ini"},
     "structured-config", {"json", "yaml", "toml", "ini", "dockerfile", "cmake", "make"}, "generic-text", 1800},
    {"csharp-dotnet",
     "Analyzer definition for C# and .NET solution/project relationships.",
     {".cs"},
     "tree-sitter", {"c_sharp", "xml"}, "generic-text", 2400},
    {"game-development",
     "Analyzer definition for Unity, Unreal Engine, Godot, game scenes, resources, engine modules, project metadata, and packaged game assets.",
     {".unity", ".prefab", ".asset", ".meta", ".asmdef", ".asmref", ".uproject", ".uplugin", ".build.cs", ".target.cs", ".gd", ".gdshader", ".tscn", ".tres", ".godot", ".uasset", ".umap", ".pak"},
     "generic", {"unity", "unreal-engine", "godot", "gdscript", "game-scene", "game-resource"}, "generic-text", 2200},
    {"generic-text",
     "Fallback analyzer for readable text files not claimed by a more specific pack.",
     {},
     "generic", {"text"}, "line-block-scanner", 1800},
    {"go",
     "Analyzer definition for Go modules, packages, imports, and workspace relationships.",
     {".go"},
     "tree-sitter", {"go", "gomod"}, "generic-text", 2200},
    {"gpu-shaders",
     "Analyzer definition for Metal, GLSL, HLSL, WGSL, CUDA, shader source, pipeline configuration, and compiled shader artifacts.",
     {".metal", ".msl", ".glsl", ".vert", ".frag", ".geom", ".tesc", ".tese", ".comp", ".hlsl", ".fx", ".fxh", ".wgsl", ".cu", ".cuh", ".spv", ".air", ".metallib", ".dxil", ".cso"},
     "generic", {"metal", "msl", "glsl", "hlsl", "wgsl", "cuda"}, "generic-text", 2200},
    {"java-kotlin",
     "Analyzer definition for Java, Kotlin, Maven, and Gradle projects.",
     {".java", ".kt", ".kts"},
     "tree-sitter", {"java", "kotlin", "xml", "gradle"}, "generic-text", 2400},
    {"javascript-typescript",
     "Analyzer definition for JavaScript, TypeScript, JSX, TSX, package scripts, and TS path resolution.",
     {".js", ".jsx", ".mjs", ".cjs", ".ts", ".tsx", ".d.ts"},
     "tree-sitter", {"javascript", "typescript", "tsx", "json"}, "generic-text", 2200},
    {"markdown",
     "Analyzer definition for Markdown, MDX, README files, project instructions, prompts, docs, and written project guidance.",
     {".md", ".mdx", ".markdown"},
     "generic", {"markdown", "mdx"}, "line-block-scanner", 1800},
    {"network-protocols",
     "Analyzer definition for network APIs, protocol schemas, Protobuf, gRPC, GraphQL, OpenAPI, HTTP requests, Thrift, Cap'n Proto, RAML, WSDL, and YANG.",
     {".proto", ".graphql", ".gql", ".graphqls", ".http", ".rest", ".thrift", ".capnp", ".avsc", ".raml", ".wsdl", ".xsd", ".yang", ".pcap", ".pcapng"},
     "structured-config", {"protobuf", "grpc", "graphql", "openapi", "http", "thrift", "capnp", "avro", "raml", "wsdl", "yang"}, "generic-text", 2200},
    {"php",
     "Analyzer definition for PHP, Composer autoloading, namespaces, classes, traits, and interfaces.",
     {".php"},
     "tree-sitter", {"php", "json"}, "generic-text", 2400},
    {"python",
     "Analyzer definition for Python modules, imports, package roots, and pyproject/setup configuration.",
     {".py", ".pyi"},
     "tree-sitter", {"python", "toml", "ini"}, "generic-text", 2200},
    {"ruby",
     "Analyzer definition for Ruby, requires, constants, classes/modules, Gemfile, and Rails conventions.",
     {".rb"},
     "tree-sitter", {"ruby"}, "generic-text", 2200},
    {"rust",
     "Analyzer definition for Rust crates, modules, uses, Cargo workspaces, and impl blocks.",
     {".rs"},
     "tree-sitter", {"rust", "toml"}, "generic-text", 2400},
    {"shell-command",
     "Analyzer definition for shell scripts, Makefiles, invoked local commands, and command path references.",
     {".sh", ".bash", ".zsh"},
     "tree-sitter", {"bash", "make"}, "command-scanner", 1800},
    {"sql",
     "Analyzer definition for SQL schemas, migrations, table references, and database object facts.",
     {".sql"},
     "tree-sitter", {"sql"}, "statement-scanner", 2200},
    {"swift",
     "Analyzer definition for Swift files, packages, imports, targets, and SourceKit-backed semantic checks.",
     {".swift"},
     "tree-sitter", {"swift"}, "generic-text", 2400},
    {"three-d-content",
     "Analyzer definition for 3D models, materials, scenes, animation interchange, glTF, OBJ, USD, COLLADA, Blender, and related asset pipelines.",
     {".obj", ".mtl", ".gltf", ".glb", ".dae", ".ply", ".stl", ".3ds", ".fbx", ".blend", ".usd", ".usda", ".usdc", ".usdz", ".x3d", ".wrl"},
     "structured-config", {"gltf", "obj", "mtl", "usd", "collada", "x3d", "3d-asset"}, "generic-text", 2200},
    {"web-react-vite",
     "Analyzer definition for HTML, CSS, React JSX/TSX, Vite entrypoints, and web asset references.",
     {".html", ".htm", ".css", ".scss", ".sass", ".less", ".jsx", ".tsx"},
     "tree-sitter", {"javascript", "typescript", "tsx", "html", "css"}, "generic-text", 2200},
    {"corvane",
     "Analyzer definition for Corvane Zephlin JSX, server language profiles, package manifests, and verified intelligence files.",
     {".zpx", ".zpts", ".zpxs", ".intelligence"},
     "tree-sitter", {"typescript", "tsx", "javascript", "json"}, "generic-text", 2200},
        // clang-format on
    };
    return rows;
}

// The vocabulary table: names of the config inputs and semantic providers,
// the resolution's classification and unresolved code, and the cache key
// after file_hash and pack_version.
struct VocabularyRow {
    std::string name;
    Strings configInputs;
    Strings semanticProviders;
    std::string externalClassification;
    std::string unresolvedDiagnostic;
    // Holds only the part that differs between packs. The vocabulary test puts file_hash and
    // pack_version in front before comparing, so adding them here would make them appear twice.
    Strings cacheKeyTail;
};

// Must have the same length and order as packTable, because both are compared with the catalogue
// by index. An empty provider list is an expectation as well: config-build, generic-text and
// markdown must have no semantic providers.
const std::vector<VocabularyRow>& vocabularyTable() {
    static const std::vector<VocabularyRow> rows = {
        // clang-format off
    {"android", {"android-manifest", "gradle-build", "gradle-settings", "resources"}, {"android-gradle-plugin", "aapt2"},
     "android-sdk-or-maven-coordinate", "android.unresolved_reference", {"manifest_hash", "gradle_hash", "resource_tree_hash"}},
    {"apple-platforms", {"xcode-project", "info-plist", "entitlements", "pods"}, {"xcodebuild", "sourcekit-lsp"},
     "apple-sdk-framework", "apple_platforms.unresolved_reference", {"xcode_project_hash", "plist_hash", "entitlements_hash"}},
    {"c-cpp", {"compile-commands", "cmake"}, {"clangd", "libclang"},
     "system-include-or-library", "c_cpp.unresolved_include", {"compile_command_hash", "cmake_hash", "include_path_hash"}},
    {"config-build", {"project-exclusions"}, {},
     "external-image-or-package", "config_build.missing_path", {"paired_config_hash"}},
    {"csharp-dotnet", {"solution", "project"}, {"roslyn", "csharp-language-server"},
     "nuget-package", "csharp_dotnet.unresolved_namespace", {"project_file_hash", "solution_hash"}},
    {"game-development", {"unity-project", "unreal-project", "godot-project"}, {"unity", "unreal-editor", "godot"},
     "game-engine-or-asset-package", "game_development.unresolved_reference", {"project_config_hash", "scene_dependency_hash", "asset_metadata_hash"}},
    {"generic-text", {"project-exclusions"}, {},
     "url", "generic.unresolved_reference", {"exclusion_config_hash"}},
    {"go", {"go-mod", "go-work"}, {"gopls"},
     "go-module", "go.unresolved_package", {"go_mod_hash", "go_work_hash", "build_tag_hash"}},
    {"gpu-shaders", {"metal-library", "shader-source", "gpu-kernel"}, {"metal", "glslangValidator", "dxc", "naga"},
     "graphics-sdk-or-shader-library", "gpu_shaders.unresolved_reference", {"shader_include_hash", "pipeline_config_hash"}},
    {"java-kotlin", {"maven", "gradle"}, {"jdt-language-server", "kotlin-language-server"},
     "maven-or-gradle-dependency", "java_kotlin.unresolved_import", {"build_config_hash", "source_set_hash"}},
    {"javascript-typescript", {"package-json", "tsconfig", "jsconfig", "workspace"}, {"typescript-compiler-api", "tsserver"},
     "package-name", "js_ts.unresolved_import", {"nearest_package_json_hash", "tsconfig_hash", "workspace_config_hash"}},
    {"markdown", {"project-exclusions"}, {},
     "url", "markdown.unresolved_reference", {"exclusion_config_hash"}},
    {"network-protocols", {"protobuf", "openapi", "graphql", "buf"}, {"buf", "graphql-language-service", "openapi-generator"},
     "network-api-or-protocol-schema", "network_protocols.unresolved_reference", {"schema_dependency_hash", "api_config_hash"}},
    {"php", {"composer"}, {"intelephense"},
     "composer-package", "php.unresolved_namespace", {"composer_config_hash"}},
    {"python", {"pyproject", "setup"}, {"pyright", "jedi"},
     "stdlib-or-installed-package", "python.unresolved_import", {"pyproject_hash", "setup_config_hash", "source_root_hash"}},
    {"ruby", {"gemfile", "gemspec"}, {"ruby-lsp"},
     "gem", "ruby.unresolved_require", {"gemfile_hash", "gemspec_hash", "rails_config_hash"}},
    {"rust", {"cargo-manifest"}, {"rust-analyzer", "cargo-metadata"},
     "crate", "rust.unresolved_module", {"cargo_manifest_hash", "workspace_metadata_hash", "feature_hash"}},
    {"shell-command", {"project-exclusions"}, {"shellcheck"},
     "shell-command", "shell.unresolved_script", {"shell_config_hash"}},
    {"sql", {"database-dialect"}, {"dialect-validator"},
     "database-external", "sql.unresolved_object", {"dialect_config_hash", "migration_config_hash"}},
    {"swift", {"swift-package", "xcode-project"}, {"sourcekit-lsp"},
     "swift-package-or-sdk-module", "swift.unresolved_module", {"package_manifest_hash", "xcode_project_hash"}},
    {"three-d-content", {"model-source", "material-source", "scene-source"}, {"gltf-validator", "usdchecker", "blender"},
     "3d-asset-or-content-pipeline", "three_d_content.unresolved_asset", {"material_hash", "external_asset_hash"}},
    {"web-react-vite", {"vite-config", "html-entry", "package-json", "postcss-config"}, {"typescript-compiler-api", "vite"},
     "web-package-or-url", "web_react_vite.unresolved_reference", {"package_json_hash", "vite_config_hash"}},
    {"corvane", {"corv-package", "verified-intelligence", "trust-policy"}, {"corvane-compiler", "corvane-lsp", "corvane-intelligence"},
     "corvane-package-or-module", "corvane.unresolved_import", {"corv_pkg_hash", "corvane_intelligence_hash", "corv_trust_hash"}},
        // clang-format on
    };
    return rows;
}

// Returns a reference into the catalogue, not a copy. That is fine across calls because
// languagePackCatalogue hands out the same object each time, which the first test checks.
const JsonArray& packs() { return languagePackCatalogue().asArray(); }

// Finds a pack by name with a linear scan and returns the first match. An unknown name records a
// failure and yields the shared null value, so the calling test goes on instead of stopping here.
// ADD_FAILURE is used because GoogleTest's fatal assertions work only in functions that return
// void.
const JsonValue& pack(std::string_view name) {
    for (const JsonValue& candidate : packs()) {
        if (candidate.member("name").asString() == name) return candidate;
    }
    ADD_FAILURE() << "no pack " << name;
    return sharedNullValue;
}

TEST(LanguagePackCatalogue, TextIsOneCompactJsonArray) {
    // Carriage returns, line feeds and tabs are ruled out, so the text has to stay on one line
    // with no tab indentation.
    EXPECT_EQ(analyzerDefinitions.find_first_of("\r\n\t"), std::string_view::npos);
    EXPECT_EQ(analyzerDefinitions.front(), '[');
    EXPECT_EQ(analyzerDefinitions.back(), ']');
    const JsonValue& catalogue = languagePackCatalogue();
    ASSERT_TRUE(catalogue.isArray());
    EXPECT_EQ(catalogue.asArray().size(), 23u);
    // The addresses are compared, not the contents: two calls must give the same object, so
    // references taken from one call still point into the catalogue seen by the next.
    EXPECT_EQ(&languagePackCatalogue(), &catalogue);
    // Parses the text a second time and compares the two serialized forms, which ties the returned
    // value to the text rather than to some other source.
    EXPECT_EQ(serializeJson(parseJson(analyzerDefinitions)), serializeJson(catalogue));
}

TEST(LanguagePackCatalogue, PacksFollowThePackTable) {
    const std::vector<PackRow>& table = packTable();
    // Fatal, because the loop indexes packs by table row and a shorter catalogue would be read
    // past its end.
    ASSERT_EQ(packs().size(), table.size());
    // Lowercase letters and digits in groups joined by single hyphens: c-cpp matches, while an
    // underscore, a capital or a doubled hyphen does not.
    const std::regex packName("[a-z0-9]+(-[a-z0-9]+)*");
    std::set<std::string> names;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const PackRow& row = table[i];
        const JsonValue& p = packs()[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(p.member("name").asString(), row.name);
        EXPECT_TRUE(std::regex_match(row.name, packName));
        // Insert reports false for a name already seen. Names have to be unique because pack
        // returns the first match, and a second pack of the same name could not be reached through
        // it.
        EXPECT_TRUE(names.insert(row.name).second);
        // One version is shared by the whole catalogue. The same literal is part of the search
        // text in packStart further down, so a version change has to be made in both places.
        EXPECT_EQ(p.member("version").asString(), "0.2.0");
        EXPECT_EQ(p.member("description").asString(), row.description);
        EXPECT_EQ(strings(p.member("detect").member("extensions")), row.extensions);
        EXPECT_EQ(p.member("parser").member("type").asString(), row.parserType);
        EXPECT_EQ(strings(p.member("parser").member("languages")), row.languages);
        EXPECT_EQ(p.member("parser").member("fallback").asString(), row.fallback);
        // A missing or non-numeric size falls back to 0, which no row expects, since the table's
        // sizes run from 1800 to 2400.
        EXPECT_EQ(p.member("chunking").member("maxChunkBytes").asNumber(0), row.maxChunkBytes);
    }
}

TEST(LanguagePackCatalogue, MembersOfEachPackAndPartAreExactlyTheDefinedOnes) {
    // Key sets are compared for equality, so a misspelled, missing or additional member fails. A
    // new member has to be listed here before it can be added to the packs, and to just one name
    // if only that pack has it, as with agentGuidance.
    const std::set<std::string> packMembers = {"name",       "version",      "description",       "detect",
                                               "parser",     "configInputs", "symbols",           "references",
                                               "resolution", "chunking",     "semanticProviders", "diagnostics",
                                               "cacheKey",   "emits"};
    for (const JsonValue& p : packs()) {
        const std::string name = p.member("name").asString();
        SCOPED_TRACE(name);
        std::set<std::string> expected = packMembers;
        if (name == "corvane") expected.insert("agentGuidance");
        EXPECT_EQ(keys(p), expected);
        for (const char* text : {"name", "version", "description"}) EXPECT_TRUE(p.member(text).isString());

        const JsonValue& detect = p.member("detect");
        EXPECT_EQ(keys(detect),
                  (std::set<std::string>{"extensions", "filenames", "pathPatterns", "shebangs", "contentHints"}));
        // Each of the five detection lists must be present as an array but may be empty:
        // generic-text has no extensions, and go has no path patterns.
        for (const auto& [member, value] : detect.asObject())
            EXPECT_TRUE(value.isArray() && isStringArray(value)) << member;

        const JsonValue& parser = p.member("parser");
        EXPECT_EQ(keys(parser), (std::set<std::string>{"type", "languages", "queryFiles", "fallback"}));
        EXPECT_TRUE(isStringArray(parser.member("languages")));
        EXPECT_TRUE(isStringArray(parser.member("queryFiles")));

        ASSERT_TRUE(p.member("configInputs").isArray());
        for (const JsonValue& input : p.member("configInputs").asArray()) {
            // Starts with all keys of the input and takes away the two that are required. Each
            // erase returns 1 when the key was there, so the sum must be 2. What is left says how
            // the input is located: for go-mod, {filenames, name, required} shrinks to
            // {filenames}. Any other leftover key matches none of the three allowed sets.
            std::set<std::string> where = keys(input);
            EXPECT_EQ(where.erase("name") + where.erase("required"), 2u);
            EXPECT_TRUE(where == std::set<std::string>{"filenames"} || where == std::set<std::string>{"pathPatterns"} ||
                        where == (std::set<std::string>{"filenames", "pathPatterns"}));
            for (const std::string& list : where) {
                // A list that is present must name something; an input without file names leaves
                // the member out instead of storing an empty array.
                EXPECT_TRUE(isStringArray(input.member(list)) && !input.member(list).asArray().empty()) << list;
            }
            EXPECT_TRUE(input.member("name").isString());
        }

        // Symbols and references have the same shape, so one loop covers both. Only presence and
        // type are checked here; the patterns and the confidence range are tested in
        // SymbolsAndReferencesFollowTheRules.
        for (const char* part : {"symbols", "references"}) {
            ASSERT_TRUE(p.member(part).isArray()) << part;
            EXPECT_FALSE(p.member(part).asArray().empty()) << part;
            for (const JsonValue& fact : p.member(part).asArray()) {
                EXPECT_EQ(keys(fact), (std::set<std::string>{"kind", "capture", "confidence"})) << part;
                EXPECT_TRUE(fact.member("kind").isString() && fact.member("capture").isString());
                EXPECT_TRUE(fact.member("confidence").isNumber());
            }
        }

        const JsonValue& resolution = p.member("resolution");
        EXPECT_EQ(keys(resolution),
                  (std::set<std::string>{"strategies", "externalClassification", "unresolvedDiagnostic"}));
        // The emptiness test is needed in addition, because isStringArray accepts an array with no
        // elements.
        EXPECT_TRUE(isStringArray(resolution.member("strategies")) &&
                    !resolution.member("strategies").asArray().empty());

        const JsonValue& chunking = p.member("chunking");
        EXPECT_EQ(keys(chunking), (std::set<std::string>{"strategies", "maxChunkBytes", "preferBoundaries"}));
        EXPECT_TRUE(isStringArray(chunking.member("strategies")) && !chunking.member("strategies").asArray().empty());
        EXPECT_TRUE(isStringArray(chunking.member("preferBoundaries")) &&
                    !chunking.member("preferBoundaries").asArray().empty());

        ASSERT_TRUE(p.member("semanticProviders").isArray());
        // The list may be empty, in which case this loop checks nothing. A provider that is listed
        // must say what it is for.
        for (const JsonValue& provider : p.member("semanticProviders").asArray()) {
            EXPECT_EQ(keys(provider), (std::set<std::string>{"name", "optional", "purpose"}));
            EXPECT_TRUE(provider.member("name").isString());
            EXPECT_FALSE(provider.member("purpose").asString().empty());
        }

        ASSERT_TRUE(p.member("diagnostics").isArray());
        // At least one diagnostic is needed in every pack, since the code named by the resolution
        // has to appear in this list.
        EXPECT_FALSE(p.member("diagnostics").asArray().empty());
        for (const JsonValue& diagnostic : p.member("diagnostics").asArray()) {
            EXPECT_EQ(keys(diagnostic), (std::set<std::string>{"code", "severity"}));
        }
        EXPECT_TRUE(isStringArray(p.member("cacheKey")));
        EXPECT_TRUE(isStringArray(p.member("emits")));
    }
    // Looked up outside the loop because no other pack may have this member; the key comparison
    // above rejects it elsewhere.
    const JsonValue& guidance = pack("corvane").member("agentGuidance");
    EXPECT_EQ(keys(guidance), (std::set<std::string>{"requiredContextPatterns", "instructions"}));
    EXPECT_TRUE(isStringArray(guidance.member("requiredContextPatterns")));
    EXPECT_TRUE(isStringArray(guidance.member("instructions")));
}

// Parsing sorts members; the text itself keeps each pack's members in their
// defined order.
TEST(LanguagePackCatalogue, TextStoresPackMembersInTheirOrder) {
    const std::string_view text = analyzerDefinitions;
    const std::vector<PackRow>& table = packTable();
    // Finds where pack i begins in the raw text. Config inputs and semantic providers are also
    // objects that can open with a name, so the name alone could match inside a pack. Requiring
    // version and description right behind it leaves only the pack head, and it also fixes the
    // order of the first three members.
    const auto packStart = [&](std::size_t i) {
        // One past the last row stands for the end of the text, so the last pack has an end
        // boundary like the others.
        if (i == table.size()) return text.size();
        return text.find(R"({"name":")" + table[i].name + R"(","version":"0.2.0","description":)");
    };
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].name);
        const std::size_t start = packStart(i);
        const std::size_t end = packStart(i + 1);
        ASSERT_NE(start, std::string_view::npos);
        ASSERT_NE(end, std::string_view::npos);
        // Each entry includes the beginning of the member's value, so it also fixes which inner
        // member comes first, for example extensions within detect and type within parser. It also
        // keeps a bare word elsewhere in the pack from being taken for the member.
        std::vector<std::string> order = {R"("detect":{"extensions":)",
                                          R"("parser":{"type":)",
                                          R"("configInputs":[)",
                                          R"("symbols":[)",
                                          R"("references":[)",
                                          R"("resolution":{"strategies":)",
                                          R"("chunking":{"strategies":)",
                                          R"("semanticProviders":[)"};
        // The additional member sits between semanticProviders and diagnostics, which is why the
        // last three entries are appended only after this line.
        if (table[i].name == "corvane") order.push_back(R"("agentGuidance":{"requiredContextPatterns":)");
        for (const char* tail : {R"("diagnostics":[{"code":)", R"("cacheKey":["file_hash")", R"("emits":["file")"}) {
            order.push_back(tail);
        }
        std::size_t at = start;
        for (const std::string& member : order) {
            // Each search starts where the previous match ended, so a member that comes too early
            // is not found in this pack. The one comparison below covers both outcomes: a match in
            // a later pack lies at or beyond the end, and npos is the largest possible value, so
            // it is not below the end either.
            at = text.find(member, at);
            ASSERT_LT(at, end) << member;
            at += member.size();
        }
    }
}

TEST(LanguagePackCatalogue, ExtensionsAcrossTheCatalogue) {
    // Maps each extension to the packs that claim it, in catalogue order. The expected pairs
    // further down rely on that order, such as android before java-kotlin.
    std::map<std::string, Strings> owners;
    std::size_t total = 0;
    for (const JsonValue& p : packs()) {
        for (const std::string& extension : strings(p.member("detect").member("extensions"))) {
            EXPECT_EQ(extension.front(), '.') << extension;
            owners[extension].push_back(p.member("name").asString());
            ++total;
        }
    }
    // Counts claims, not distinct extensions. Three extensions are claimed twice, so the 132
    // claims cover 129 different extensions. Adding an extension to a pack changes this number as
    // well as the pack table.
    EXPECT_EQ(total, 132u);
    // The only overlaps allowed. Any other extension must have a single owner, so a new overlap
    // has to be entered here on purpose. A pack that listed the same extension twice would also
    // fail, because its name would be recorded two times.
    const std::map<std::string, Strings> shared = {
        {".kts", {"android", "java-kotlin"}},
        {".jsx", {"javascript-typescript", "web-react-vite"}},
        {".tsx", {"javascript-typescript", "web-react-vite"}},
    };
    for (const auto& [extension, packNames] : owners) {
        const auto found = shared.find(extension);
        if (found == shared.end()) {
            EXPECT_EQ(packNames.size(), 1u) << extension;
        } else {
            EXPECT_EQ(packNames, found->second) << extension;
        }
    }
    // The loop above visits only extensions that some pack claims. Without this check, one that
    // vanished from both of its packs would go unnoticed.
    for (const auto& [extension, packNames] : shared) EXPECT_EQ(owners.count(extension), 1u) << extension;

    // The fallback pack claims no extension, so it never competes with another pack in the
    // ownership check; it matches through a pattern that covers every path.
    const JsonValue& detect = pack("generic-text").member("detect");
    EXPECT_TRUE(detect.member("extensions").asArray().empty());
    EXPECT_EQ(strings(detect.member("pathPatterns")), Strings{"**/*"});
}

TEST(LanguagePackCatalogue, ParserRules) {
    std::map<std::string, int> types;
    std::map<std::string, int> fallbacks;
    for (const JsonValue& p : packs()) {
        const std::string name = p.member("name").asString();
        const JsonValue& parser = p.member("parser");
        ++types[parser.member("type").asString()];
        ++fallbacks[parser.member("fallback").asString()];

        // Query files are expected for the tree-sitter packs and, as the one exception, for
        // config-build, whose parser type is structured-config. For the other eight packs the
        // expected list stays empty, so a stray query file there fails.
        const bool hasQueries = parser.member("type").asString() == "tree-sitter" || name == "config-build";
        Strings expected;
        if (hasQueries) {
            // Two packs borrow the queries of javascript-typescript instead of having a directory
            // of their own: for corvane the first expected path is
            // queries/javascript-typescript/symbols.scm. Renaming that directory therefore affects
            // three packs.
            const std::string dir = (name == "web-react-vite" || name == "corvane") ? "javascript-typescript" : name;
            for (const char* file : {"symbols", "references", "chunks"}) {
                expected.push_back("queries/" + dir + "/" + file + ".scm");
            }
        }
        EXPECT_EQ(strings(parser.member("queryFiles")), expected) << name;
    }
    // Whole maps are compared, so an unknown parser type fails even when the known counts are
    // right. The types add up to 14 + 4 + 5 = 23, the number of packs, and so do the fallbacks
    // with 19 + 2 + 1 + 1.
    EXPECT_EQ(types, (std::map<std::string, int>{{"tree-sitter", 14}, {"structured-config", 4}, {"generic", 5}}));
    EXPECT_EQ(fallbacks,
              (std::map<std::string, int>{
                  {"generic-text", 19}, {"line-block-scanner", 2}, {"command-scanner", 1}, {"statement-scanner", 1}}));
    // The counts above do not say which packs use the special scanners; these checks tie each
    // scanner to its packs.
    for (const char* name : {"generic-text", "markdown"}) {
        EXPECT_EQ(pack(name).member("parser").member("fallback").asString(), "line-block-scanner") << name;
    }
    EXPECT_EQ(pack("shell-command").member("parser").member("fallback").asString(), "command-scanner");
    EXPECT_EQ(pack("sql").member("parser").member("fallback").asString(), "statement-scanner");
}

TEST(LanguagePackCatalogue, VocabularyFollowsTheTable) {
    const std::vector<VocabularyRow>& table = vocabularyTable();
    // Fatal for the same reason as in the pack table test: the loop reads packs by row index.
    ASSERT_EQ(packs().size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const VocabularyRow& row = table[i];
        const JsonValue& p = packs()[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(p.member("name").asString(), row.name);

        Strings inputs;
        for (const JsonValue& input : p.member("configInputs").asArray()) {
            inputs.push_back(input.member("name").asString());
            // No config input may be mandatory. The isBool test matters because a missing member
            // would read as false through the default and pass unnoticed.
            EXPECT_TRUE(input.member("required").isBool() && !input.member("required").asBool(false));
        }
        EXPECT_EQ(inputs, row.configInputs);

        Strings providers;
        for (const JsonValue& provider : p.member("semanticProviders").asArray()) {
            providers.push_back(provider.member("name").asString());
            // The opposite value from the inputs: each provider must be marked optional, so a pack
            // never depends on an external tool being installed.
            EXPECT_TRUE(provider.member("optional").isBool() && provider.member("optional").asBool(false));
        }
        EXPECT_EQ(providers, row.semanticProviders);

        const JsonValue& resolution = p.member("resolution");
        EXPECT_EQ(resolution.member("externalClassification").asString(), row.externalClassification);
        EXPECT_EQ(resolution.member("unresolvedDiagnostic").asString(), row.unresolvedDiagnostic);

        // Rebuilds the complete key from the shared start and the row's own part. For php this
        // gives file_hash, pack_version, composer_config_hash. With one to three additional names,
        // a key has three to five entries, and their order is compared too.
        Strings cacheKey = {"file_hash", "pack_version"};
        cacheKey.insert(cacheKey.end(), row.cacheKeyTail.begin(), row.cacheKeyTail.end());
        EXPECT_EQ(strings(p.member("cacheKey")), cacheKey);
        EXPECT_GE(row.cacheKeyTail.size(), 1u);
        EXPECT_LE(row.cacheKeyTail.size(), 3u);
        for (const std::string& name : row.cacheKeyTail) EXPECT_TRUE(name.ends_with("_hash")) << name;
    }
    // The empty rows already imply this; naming the packs keeps the rule in force if someone fills
    // in such a row together with the catalogue.
    for (const char* name : {"config-build", "generic-text", "markdown"}) {
        EXPECT_TRUE(pack(name).member("semanticProviders").asArray().empty()) << name;
    }
}

TEST(LanguagePackCatalogue, SymbolsAndReferencesFollowTheRules) {
    // Words of lowercase letters and digits joined by single underscores, starting with a letter:
    // module_requirement matches, module-requirement does not.
    const std::regex snakeCase("[a-z][a-z0-9]*(_[a-z0-9]+)*");
    // At least two parts joined by dots are required, so import.path matches and a bare import
    // does not.
    const std::regex dotted("[a-z][a-z0-9_]*(\\.[a-z][a-z0-9_]*)+");
    for (const JsonValue& p : packs()) {
        SCOPED_TRACE(p.member("name").asString());
        for (const char* part : {"symbols", "references"}) {
            for (const JsonValue& fact : p.member(part).asArray()) {
                const std::string& kind = fact.member("kind").asString();
                EXPECT_TRUE(std::regex_match(kind, snakeCase)) << part << " kind " << kind;
                EXPECT_TRUE(std::regex_match(fact.member("capture").asString(), dotted))
                    << part << " capture " << fact.member("capture").asString();
                // The default of -1 lies outside the permitted range, so a value that is not a
                // number fails the lower bound below.
                const double confidence = fact.member("confidence").asNumber(-1);
                // Confidence must be a multiple of 0.05. Dividing turns that into a test for a
                // whole number: 0.85 gives 17, while 0.87 gives 17.4 and is rejected. Since 0.05
                // has no exact binary form, the quotient can be off by a tiny amount, which the
                // tolerance absorbs.
                const double steps = confidence / 0.05;
                EXPECT_NEAR(steps, std::round(steps), 1e-9) << kind << " " << confidence;
                // The bounds are counted in steps: 7 steps are 0.35 and 19 steps are 0.95, both
                // included. Comparing rounded integers avoids a rounding error right at the
                // limits.
                EXPECT_GE(std::lround(steps), 7) << kind;
                EXPECT_LE(std::lround(steps), 19) << kind;
            }
        }
    }
}

TEST(LanguagePackCatalogue, DiagnosticsFollowTheRules) {
    const std::regex condition("[a-z][a-z0-9]*(_[a-z0-9]+)*");
    const std::set<std::string> severities = {"warn", "info", "error"};
    for (const JsonValue& p : packs()) {
        SCOPED_TRACE(p.member("name").asString());
        const std::string unresolved = p.member("resolution").member("unresolvedDiagnostic").asString();
        // Takes everything up to and including the first dot, so go.unresolved_package gives
        // "go.". Without a dot, find returns npos, adding 1 wraps it to 0, and the prefix is
        // empty; the assertion below then stops the test. The prefix is read from the code because
        // it need not equal the pack name: javascript-typescript uses js_ts and shell-command uses
        // shell.
        const std::string prefix = unresolved.substr(0, unresolved.find('.') + 1);
        ASSERT_GT(prefix.size(), 1u);
        // The final dot is cut off before matching, since the pattern allows only letters, digits
        // and underscores.
        EXPECT_TRUE(std::regex_match(prefix.substr(0, prefix.size() - 1), condition)) << prefix;
        std::set<std::string> codes;
        for (const JsonValue& diagnostic : p.member("diagnostics").asArray()) {
            const std::string& code = diagnostic.member("code").asString();
            // Fatal because the next line cuts the prefix off; substr throws when the start lies
            // beyond the end of a code shorter than the prefix.
            ASSERT_TRUE(code.starts_with(prefix)) << code;
            EXPECT_TRUE(std::regex_match(code.substr(prefix.size()), condition)) << code;
            EXPECT_TRUE(severities.count(diagnostic.member("severity").asString())) << code;
            // Codes must be unique within a pack. The set is created anew for each pack, and it
            // also serves the lookup after the loop.
            EXPECT_TRUE(codes.insert(code).second) << code;
        }
        // The code that resolution names for a failed lookup must be declared among the pack's
        // diagnostics, or it would have no severity.
        EXPECT_TRUE(codes.count(unresolved)) << unresolved;
    }
}

TEST(LanguagePackCatalogue, EmitsInTheFixedOrder) {
    // Lists are compared element by element, so the order counts as well. Only generic-text
    // differs: it emits no dependency_edge, and the other five kinds keep their places.
    const Strings all = {"file", "symbol", "reference", "dependency_edge", "chunk", "diagnostic"};
    const Strings withoutEdges = {"file", "symbol", "reference", "chunk", "diagnostic"};
    for (const JsonValue& p : packs()) {
        const std::string name = p.member("name").asString();
        EXPECT_EQ(strings(p.member("emits")), name == "generic-text" ? withoutEdges : all) << name;
    }
}

TEST(LanguagePackCatalogue, GoIsDefinedInFull) {
    // One pack written out whole, which also pins values that the rule tests leave open, such as
    // content hints, strategies, capture names and provider purposes. The layout is free because
    // whitespace between tokens is lost in parsing, but spaces within strings count, as in the
    // hint "package " with its final space.
    const JsonValue expected = parseJson(R"({
        "name": "go",
        "version": "0.2.0",
        "description": "Analyzer definition for Go modules, packages, imports, and workspace relationships.",
        "detect": {"extensions": [".go"], "filenames": ["go.mod", "go.sum", "go.work"], "pathPatterns": [],
                   "shebangs": [], "contentHints": ["package ", "import "]},
        "parser": {"type": "tree-sitter", "languages": ["go", "gomod"],
                   "queryFiles": ["queries/go/symbols.scm", "queries/go/references.scm", "queries/go/chunks.scm"],
                   "fallback": "generic-text"},
        "configInputs": [{"name": "go-mod", "filenames": ["go.mod"], "required": false},
                         {"name": "go-work", "filenames": ["go.work"], "required": false}],
        "symbols": [{"kind": "package", "capture": "package.declaration", "confidence": 0.85},
                    {"kind": "function", "capture": "function.declaration", "confidence": 0.85},
                    {"kind": "method", "capture": "method.declaration", "confidence": 0.85},
                    {"kind": "struct", "capture": "struct.type", "confidence": 0.8},
                    {"kind": "interface", "capture": "interface.type", "confidence": 0.8}],
        "references": [{"kind": "import", "capture": "import.path", "confidence": 0.9},
                       {"kind": "module_requirement", "capture": "gomod.require", "confidence": 0.8},
                       {"kind": "workspace_module", "capture": "gowork.use", "confidence": 0.8}],
        "resolution": {"strategies": ["module-path", "workspace-module", "package-directory", "external-module"],
                       "externalClassification": "go-module", "unresolvedDiagnostic": "go.unresolved_package"},
        "chunking": {"strategies": ["package-import-block", "type-declaration", "function-body", "method-body",
                                    "module-block"],
                     "maxChunkBytes": 2200, "preferBoundaries": ["function", "method", "type"]},
        "semanticProviders": [{"name": "gopls", "optional": true,
                               "purpose": "semantic validation and go-to-definition"}],
        "diagnostics": [{"code": "go.unresolved_package", "severity": "warn"},
                        {"code": "go.package_name_mismatch", "severity": "warn"}],
        "cacheKey": ["file_hash", "pack_version", "go_mod_hash", "go_work_hash", "build_tag_hash"],
        "emits": ["file", "symbol", "reference", "dependency_edge", "chunk", "diagnostic"]
    })");
    // Both sides pass through the same parser and serializer, so member order makes no difference
    // while array order does. A mismatch prints two complete JSON texts that can be compared.
    EXPECT_EQ(serializeJson(pack("go")), serializeJson(expected));
}

TEST(LanguagePackCatalogue, CorvaneExtras) {
    const JsonValue& corvane = pack("corvane");
    const JsonValue& detect = corvane.member("detect");
    EXPECT_EQ(strings(detect.member("filenames")),
              (Strings{"corv.pkg.json", "corvane.intelligence", "corv.trust.json"}));
    EXPECT_EQ(strings(detect.member("pathPatterns")),
              (Strings{"src/**/*.zpx", "src/**/*.zpts", "src/**/*.zpxs", "**/*.intelligence"}));
    // Both quote styles are listed because a hint is literal text, and an import may be written
    // with either one.
    EXPECT_EQ(strings(detect.member("contentHints")),
              (Strings{"from \"@corvane/", "from '@corvane/", "state(", "derived(", "effect(", "ctx."}));

    // Each config input is tied to exactly one file name. The loop checks only the inputs it
    // finds; that all three exist, and in which order, follows from the vocabulary table.
    const std::map<std::string, std::string> inputFiles = {{"corv-package", "corv.pkg.json"},
                                                           {"verified-intelligence", "corvane.intelligence"},
                                                           {"trust-policy", "corv.trust.json"}};
    for (const JsonValue& input : corvane.member("configInputs").asArray()) {
        const std::string name = input.member("name").asString();
        // Fatal, because at throws for an unknown name, and an exception would hide which input
        // was unexpected.
        ASSERT_TRUE(inputFiles.count(name)) << name;
        EXPECT_EQ(strings(input.member("filenames")), Strings{inputFiles.at(name)}) << name;
    }

    std::map<std::string, std::string> references;
    for (const JsonValue& reference : corvane.member("references").asArray()) {
        // Keyed by kind, so if a kind occurs more than once the last capture wins. Kinds other
        // than the two checked below are allowed.
        references[reference.member("kind").asString()] = reference.member("capture").asString();
    }
    // A missing kind makes operator[] insert an empty string, so the comparison fails with a
    // readable message instead of throwing.
    EXPECT_EQ(references["package"], "corv.package");
    EXPECT_EQ(references["intelligence"], "corv.intelligence");

    const Strings strategies = strings(corvane.member("resolution").member("strategies"));
    // Only the presence of these two strategies is required; others may stand beside them, and
    // their order is left open.
    for (const char* strategy : {"corv-package", "compiled-package-ir"}) {
        EXPECT_NE(std::find(strategies.begin(), strategies.end(), strategy), strategies.end()) << strategy;
    }

    std::map<std::string, std::string> diagnostics;
    for (const JsonValue& diagnostic : corvane.member("diagnostics").asArray()) {
        diagnostics[diagnostic.member("code").asString()] = diagnostic.member("severity").asString();
    }
    // The complete set of codes is fixed here, so adding one means extending this map. Only
    // package_integrity is an error, the other three are warnings. A repeated code would merge in
    // the map, but DiagnosticsFollowTheRules rejects duplicates.
    EXPECT_EQ(diagnostics, (std::map<std::string, std::string>{{"corvane.unresolved_import", "warn"},
                                                               {"corvane.export_not_found", "warn"},
                                                               {"corvane.intelligence_unverified", "warn"},
                                                               {"corvane.package_integrity", "error"}}));

    std::map<std::string, std::string> purposes;
    for (const JsonValue& provider : corvane.member("semanticProviders").asArray()) {
        purposes[provider.member("name").asString()] = provider.member("purpose").asString();
    }
    // Purposes are compared word for word, and the map must hold exactly these three providers.
    // Their order is not visible here; the vocabulary table covers it.
    EXPECT_EQ(purposes, (std::map<std::string, std::string>{
                            {"corvane-compiler", "Zephlin JSX checking, build diagnostics, and module resolution"},
                            {"corvane-lsp", "Corvane hover, completion, and go-to-definition"},
                            {"corvane-intelligence", "Verified framework and package guidance"}}));

    const JsonValue& guidance = corvane.member("agentGuidance");
    EXPECT_EQ(strings(guidance.member("requiredContextPatterns")),
              (Strings{"corvane.intelligence", "**/*.intelligence"}));
    // The expected list has a single element: the adjacent literals are joined into one string,
    // and each piece but the last ends in a space so that words do not run together. A comma
    // between two pieces would split the text into two instructions and fail the comparison. Any
    // change of wording has to be made here and in the catalogue text alike.
    EXPECT_EQ(strings(guidance.member("instructions")),
              Strings{"REQUIRED once when starting or resuming a Corvane task: discover and read every applicable "
                      "*.intelligence file in full, starting with the root corvane.intelligence aggregate, and "
                      "follow its verified direction records. Retain and reuse that verified intelligence context "
                      "throughout the task. Before later edits, use file hashes or equivalent change detection and "
                      "reread only intelligence files that changed or became newly applicable; do not reread "
                      "unchanged intelligence files. If task scope changes, load any newly applicable intelligence. "
                      "Do not skip the initial load, replace intelligence with framework assumptions, or claim "
                      "Corvane behavior from memory. If the required intelligence is unavailable, stop and state "
                      "that the required Corvane intelligence is unavailable."});
}

}  // namespace
}  // namespace tarnwick::server
