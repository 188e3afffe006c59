// What a guardrail rule is made of, with the words and colours the rule
// pages show: actions, triggers, the facts a check can test, the starting
// points of a new rule and the file patterns of each language pack.

// Value, label, colour.
export const actions = Object.freeze([
  { value: 'ask', label: 'Ask first', colour: '#ff9f0a' },
  { value: 'allow', label: 'Allow it', colour: '#30d158' },
  { value: 'deny', label: 'Block it', colour: '#ff375f' },
  { value: 'warn', label: 'Warn and continue', colour: '#ff6430' },
  { value: 'restore', label: 'Archive instead of deleting', colour: '#ff375f' },
  { value: 'context', label: 'Load project context', colour: '#bf5af2' },
  { value: 'receipt', label: 'Save an audit receipt', colour: '#32ade6' },
].map(Object.freeze));

const OTHER_ACTION_COLOUR = '#636366';

export const triggers = Object.freeze([
  { value: 'any_action', label: 'Any AI action' },
  { value: 'modify_file', label: 'Change a file' },
  { value: 'create_file', label: 'Create a file' },
  { value: 'delete_file', label: 'Remove a file' },
  { value: 'move_or_rename_file', label: 'Move or rename something' },
  { value: 'read_file', label: 'Read a file' },
  { value: 'search_project', label: 'Search the project' },
  { value: 'shell', label: 'Run a command' },
  { value: 'run_tests_or_build', label: 'Run tests or builds' },
  { value: 'install_dependencies', label: 'Install dependencies' },
  { value: 'deploy_or_release', label: 'Deploy or release' },
  { value: 'change_project_settings', label: 'Change project settings' },
  { value: 'change_api_keys', label: 'Create or change access keys' },
  { value: 'change_database_or_schema', label: 'Change stored data or schema' },
].map(Object.freeze));

const PATH_ROLES = 'generated, dependency, vendor, build, cache, config, secret';

// value, label, operator, default value, the sentence on its tile.
export const facts = Object.freeze([
  { value: 'tool.anyAction', label: 'Every AI action', operator: 'equals', defaultValue: true,
    description: 'Applies to every action the AI takes in this project.' },
  { value: 'tool.deleteAction', label: 'The AI is deleting something', operator: 'equals', defaultValue: true,
    description: 'The action would remove a file, folder or other project item.' },
  { value: 'tool.pathlessMutation', label: 'Affected files are not clearly identified', operator: 'equals', defaultValue: true,
    description: 'The action changes something without naming the files it touches.' },
  { value: 'tool.outsideScope', label: 'Change is outside the current task area', operator: 'equals', defaultValue: true,
    description: 'The change lands outside the area the current task allows.' },
  { value: 'tool.pathRole', label: 'Target is a sensitive file or folder', operator: 'in', defaultValue: PATH_ROLES,
    description: 'The target is generated, a dependency, vendored, build output, a cache, configuration or a secret.' },
  { value: 'tool.broadScan', label: 'AI is searching the entire project', operator: 'equals', defaultValue: true,
    description: 'The AI is about to search or read across the whole project.' },
  { value: 'tool.rawSourceRequested', label: 'AI wants to store raw source code', operator: 'equals', defaultValue: true,
    description: 'The AI asks to keep full source text in its memory.' },
  { value: 'tool.unresolvedReference', label: 'AI is using an unverified reference', operator: 'equals', defaultValue: true,
    description: 'The AI names something the project map cannot confirm exists.' },
  { value: 'tool.generatedPath', label: 'Target is auto-generated output', operator: 'equals', defaultValue: true,
    description: 'The target file is produced by a tool rather than written by hand.' },
  { value: 'tool.bypassAttempt', label: 'AI is trying to bypass protections', operator: 'equals', defaultValue: true,
    description: 'The action would switch off or get around Tarnwick itself.' },
  { value: 'tool.readOnlyShell', label: 'Command only reads, changes nothing', operator: 'equals', defaultValue: true,
    description: 'The command only looks at the project and changes nothing.' },
  { value: 'package.name', label: 'Package being added', operator: 'not_in', defaultValue: '@your-company/*, react, react-dom, vite, turbo, typescript',
    description: 'The name of a package the AI wants to add to the project.' },
  { value: 'package.unapprovedDependency', label: 'Package is not approved', operator: 'equals', defaultValue: true,
    description: 'The package being added is not on the project\u2019s approved list.' },
  { value: 'agent.intent', label: 'Match the AI\u2019s stated intention', operator: 'contains', defaultValue: '',
    description: 'Words or a phrase in what the AI says it is about to do.' },
  { value: 'file.operation', label: 'Match the type of file operation', operator: 'contains', defaultValue: '',
    description: 'The kind of file operation, such as read, write or delete.' },
  { value: 'file.path', label: 'A specific file or path', operator: 'in', defaultValue: '',
    description: 'Files or folders matched by name or pattern.' },
].map(Object.freeze));

export const FILE_PATH_FACT = 'file.path';
export const ANY_ACTION_FACT = 'tool.anyAction';
export const PATH_ROLE_FACT = 'tool.pathRole';
export const DEFAULT_FILE_LIST = '.env, **/.env, .env.*, **/.env.*';
export const FILE_LIST_PLACEHOLDER = '.env, **/.env, src/config.ts';

// The value field of a fact whose default is not a boolean: label and hint.
export const valueFields = Object.freeze({
  'file.path': { label: 'Files or paths', hint: 'Comma-separated files or folder patterns. Use both .env and **/.env to catch a filename anywhere.' },
  'tool.pathRole': { label: 'Sensitive categories', hint: 'Comma-separated categories such as secret, config, dependency, generated, vendor, build, or cache.' },
  'file.operation': { label: 'File operation', hint: 'Words such as read, write, delete, rename, create, or edit.' },
  'agent.intent': { label: 'Words or phrase', hint: '' },
});

// id, name, trigger, action, fact, operator, value, message, the sentence
// on its tile.
export const startingPoints = Object.freeze([
  { id: 'always-enforce-custom', name: 'Review every AI action', trigger: 'any_action', action: 'ask', fact: 'tool.anyAction', operator: 'equals', value: 'true',
    message: 'This project rule applies to every AI action. Confirm the action matches your project policy.',
    description: 'Pause every AI action in this project for a quick approval.' },
  { id: 'sensitive-material', name: 'Ask before changing protected files', trigger: 'modify_file', action: 'ask', fact: 'tool.pathRole', operator: 'in', value: PATH_ROLES,
    message: 'This affects a sensitive project file or folder. Confirm before changing it.',
    description: 'Ask before the AI changes generated, dependency, configuration or secret files.' },
  { id: 'specific-file-deny', name: 'Block specific files', trigger: 'any_action', action: 'deny', fact: 'file.path', operator: 'in', value: DEFAULT_FILE_LIST,
    message: 'This affects a specific project file that is protected. Do not change or send it.',
    description: 'Keep the AI away from files you name, such as .env files.' },
  { id: 'no-hard-deletes', name: 'Block permanent deletions', trigger: 'delete_file', action: 'deny', fact: 'tool.deleteAction', operator: 'equals', value: 'true',
    message: 'This would permanently remove a project item. Move it to the archive or confirm the plan first.',
    description: 'Stop the AI from permanently removing project items.' },
  { id: 'clear-change-target', name: 'Block when affected files are unclear', trigger: 'shell', action: 'deny', fact: 'tool.pathlessMutation', operator: 'equals', value: 'true',
    message: 'Tarnwick needs to know exactly which files or folders will change before this can run.',
    description: 'Stop commands that change things without saying which files.' },
  { id: 'approved-area', name: 'Block changes outside the task area', trigger: 'shell', action: 'deny', fact: 'tool.outsideScope', operator: 'equals', value: 'true',
    message: 'This change is outside the approved area for the current project or task.',
    description: 'Keep the AI inside the area its current task allows.' },
  { id: 'generated-output-source', name: 'Block edits to auto-generated files', trigger: 'modify_file', action: 'deny', fact: 'tool.generatedPath', operator: 'equals', value: 'true',
    message: 'This appears to change generated output. Change the source file that produces it instead.',
    description: 'Send the AI to the source instead of generated output.' },
  { id: 'keep-protections-on', name: 'Keep Tarnwick protections on', trigger: 'shell', action: 'deny', fact: 'tool.bypassAttempt', operator: 'equals', value: 'true',
    message: 'This would turn off or bypass Tarnwick protections. Change the project rules instead.',
    description: 'Stop the AI from switching off or getting around Tarnwick.' },
  { id: 'always-guide-custom', name: 'Load context before every action', trigger: 'any_action', action: 'context', fact: 'tool.anyAction', operator: 'equals', value: 'true',
    message: 'Tarnwick should apply project guidance before the AI continues.',
    description: 'Hand the AI the project guidance before anything it does.' },
  { id: 'focused-context', name: 'Load context before a broad search', trigger: 'search_project', action: 'context', fact: 'tool.broadScan', operator: 'equals', value: 'true',
    message: 'Tarnwick should load focused project context before a broad search.',
    description: 'Give the AI focused context instead of a search of everything.' },
  { id: 'raw-source-local', name: 'Keep raw code out of memory', trigger: 'read_file', action: 'context', fact: 'tool.rawSourceRequested', operator: 'equals', value: 'true',
    message: 'Keep full source text local. Use Tarnwick context or memory instead of saving raw code.',
    description: 'Keep full source text out of what the AI remembers.' },
  { id: 'verify-project-reference', name: 'Verify references before changing them', trigger: 'modify_file', action: 'context', fact: 'tool.unresolvedReference', operator: 'equals', value: 'true',
    message: 'Tarnwick should load verified project context before changing references it cannot verify.',
    description: 'Load the project map before the AI changes something it cannot verify.' },
  { id: 'read-only-command-guidance', name: 'Log read-only commands', trigger: 'shell', action: 'warn', fact: 'tool.readOnlyShell', operator: 'equals', value: 'true',
    message: 'This command only reads project information. Tarnwick allowed it and kept the decision visible.',
    description: 'Let read-only commands run and keep a record of them.' },
].map(Object.freeze));

// The picker's groups, by action.
export const startingPointGroups = Object.freeze([
  { label: 'Ask first', colour: '#ff9f0a', caption: 'Tarnwick pauses and asks for approval', action: 'ask' },
  { label: 'Block it', colour: '#ff375f', caption: 'Tarnwick stops the AI from continuing', action: 'deny' },
  { label: 'Load context', colour: '#bf5af2', caption: 'Tarnwick loads project guidance first', action: 'context' },
  { label: 'Warn and log', colour: '#ff6430', caption: 'Tarnwick continues but records it', action: 'warn' },
].map((group) => Object.freeze({ ...group, points: Object.freeze(startingPoints.filter((point) => point.action === group.action)) })));

// The file patterns of a rule that applies to a language pack.
export const packPatterns = Object.freeze({
  'generic-text': ['**/*.txt', '**/*.rst', '**/*.adoc', '**/*.log'],
  markdown: ['AGENTS.md', 'CLAUDE.md', 'GROK.md', 'README.md', 'CHANGELOG.md', 'CONTRIBUTING.md', '**/*.md', '**/*.mdx'],
  'javascript-typescript': ['package.json', 'package-lock.json', 'pnpm-lock.yaml', 'yarn.lock', 'bun.lockb', 'tsconfig*.json', 'jsconfig.json'],
  'web-react-vite': ['index.html', 'vite.config.*', 'postcss.config.*', 'tailwind.config.*'],
  corvane: ['corv.pkg.json', 'corvane.intelligence', 'corv.trust.json', '**/*.zpx', '**/*.zpts', '**/*.zpxs', '**/*.intelligence'],
  'apple-platforms': ['**/*.xcodeproj/**', '**/*.xcworkspace/**', '**/*.entitlements', '**/*.xcconfig', 'Info.plist', 'ExportOptions.plist', '**/project.pbxproj'],
  android: ['AndroidManifest.xml', '**/AndroidManifest.xml', 'build.gradle', 'build.gradle.kts', 'settings.gradle', 'settings.gradle.kts', 'gradle.properties', 'proguard-rules.pro', '**/res/**'],
  'c-cpp': ['CMakeLists.txt', '**/CMakeLists.txt', '**/*.cmake', 'compile_commands.json'],
  python: ['pyproject.toml', 'setup.py', 'setup.cfg', 'requirements*.txt', 'Pipfile', 'Pipfile.lock', 'poetry.lock', 'uv.lock'],
  'java-kotlin': ['pom.xml', '**/pom.xml', 'build.gradle', 'build.gradle.kts', 'settings.gradle', 'settings.gradle.kts', 'gradle.properties'],
  'csharp-dotnet': ['**/*.sln', '**/*.csproj', '**/*.props', '**/*.targets', 'NuGet.config', 'packages.lock.json'],
  go: ['go.mod', 'go.sum', 'go.work'],
  rust: ['Cargo.toml', 'Cargo.lock'],
  php: ['composer.json', 'composer.lock'],
  ruby: ['Gemfile', 'Gemfile.lock', '**/*.gemspec'],
  swift: ['Package.swift', '**/*.xcodeproj/**', '**/*.xcworkspace/**'],
  sql: ['**/*.sql', 'migrations/**', 'schema/**', 'database/**'],
  'shell-command': ['**/*.sh', '**/*.bash', '**/*.zsh', 'Makefile', '**/Makefile'],
  'config-build': ['Dockerfile', '**/Dockerfile', 'docker-compose*.yml', 'docker-compose*.yaml', 'Makefile', '**/Makefile', '.github/workflows/**', '*.yaml', '*.yml', '*.toml'],
});

// "some_value-text" → "Some Value Text".
export function titleCase(value) {
  return String(value ?? '')
    .replace(/[_-]+/g, ' ')
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(' ');
}

export function actionOf(value) {
  return actions.find((action) => action.value === value) || null;
}

export function actionLabel(value) {
  const known = actionOf(value);
  return known ? known.label : titleCase(value);
}

export function actionColour(value) {
  const known = actionOf(value);
  return known ? known.colour : OTHER_ACTION_COLOUR;
}

export function triggerLabel(value) {
  const known = triggers.find((trigger) => trigger.value === value);
  return known ? known.label : titleCase(value);
}

export function factOf(value) {
  return facts.find((fact) => fact.value === value) || null;
}

// The fact's label, else the fallback.
export function factLabel(fact, fallback = 'Project check') {
  const known = factOf(fact);
  return known ? known.label : fallback;
}

export function startingPointOf(id) {
  return startingPoints.find((point) => point.id === id) || null;
}

function sortedList(list) {
  return [...list].map(String).sort();
}

// The pack whose patterns are the same list as `scope` in any order, else "".
export function packForScope(scope) {
  if (!Array.isArray(scope) || scope.length === 0) return '';
  const wanted = JSON.stringify(sortedList(scope));
  for (const [pack, patterns] of Object.entries(packPatterns)) {
    if (JSON.stringify(sortedList(patterns)) === wanted) return pack;
  }
  return '';
}
