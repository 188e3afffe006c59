// The built-in language packs the dashboard knows by name, and the merge of
// the server's catalogue ("adminLanguagePacks") over them. The project pages
// always keep "generic-text" and "markdown" on.

export const ALWAYS_ON_PACKS = Object.freeze(['generic-text', 'markdown']);

// id, name, the line shown for it.
export const builtInLanguagePacks = Object.freeze([
  { id: 'generic-text', name: 'General project files', description: 'Notes, logs and plain text files' },
  { id: 'markdown', name: 'Markdown and documentation', description: 'READMEs, guides and agent instructions' },
  { id: 'javascript-typescript', name: 'JavaScript and TypeScript', description: 'Websites and web apps' },
  { id: 'web-react-vite', name: 'React and Vite', description: 'Modern web apps built with React' },
  { id: 'apple-platforms', name: 'Apple platforms', description: 'iPhone, iPad, and Mac apps' },
  { id: 'android', name: 'Android', description: 'Android apps' },
  { id: 'python', name: 'Python', description: 'Data tools, scripts, and automation' },
  { id: 'c-cpp', name: 'C and C++', description: 'High performance native code' },
  { id: 'java-kotlin', name: 'Java and Kotlin', description: 'Java and Kotlin projects' },
  { id: 'csharp-dotnet', name: 'C# and .NET', description: 'Windows and .NET apps' },
  { id: 'go', name: 'Go', description: 'Servers and cloud tools' },
  { id: 'rust', name: 'Rust', description: 'Fast, safe system tools' },
  { id: 'php', name: 'PHP', description: 'Classic web backends' },
  { id: 'ruby', name: 'Ruby', description: 'Web apps built with Ruby' },
  { id: 'swift', name: 'Swift', description: 'Apple app source code' },
  { id: 'sql', name: 'SQL', description: 'Databases and queries' },
  { id: 'shell-command', name: 'Shell commands', description: 'Terminal scripts and commands' },
  { id: 'config-build', name: 'Config and build files', description: 'Build and settings files' },
].map(Object.freeze));

export const corvanePack = Object.freeze({ id: 'corvane', name: 'Corvane', description: 'Corvane packages and intelligence files' });

function text(value) {
  return typeof value === 'string' ? value.trim() : '';
}

// The catalogue reply's items merged over `builtIn` by `packId`, else `id`:
// a pack of the reply takes the place of the built-in entry of the same id
// (keeping the built-in name and line where the reply has none), new ones
// are appended. A reply that is not a list leaves the built-in list.
export function mergePackCatalogue(builtIn, items) {
  const merged = builtIn.map((pack) => ({ ...pack }));
  if (!Array.isArray(items)) return merged;
  for (const item of items) {
    if (!item || typeof item !== 'object') continue;
    const id = text(item.packId) || text(item.id);
    if (!id) continue;
    const index = merged.findIndex((pack) => pack.id === id);
    const known = index >= 0 ? merged[index] : null;
    const name = text(item.name);
    const pack = {
      id,
      // The server names its packs by id; a built-in display name reads better.
      name: name && (name !== id || !known) ? name : (known ? known.name : id),
      description: text(item.description) || (known ? known.description : ''),
    };
    if (known) merged[index] = pack;
    else merged.push(pack);
  }
  return merged;
}

// A stored pack list (array or JSON array text) as trimmed names without
// repeats; `fallback` when there is none.
export function packList(value, fallback = []) {
  let list = value;
  if (typeof list === 'string') {
    try {
      list = JSON.parse(list);
    } catch {
      list = list.split(',');
    }
  }
  if (!Array.isArray(list)) return [...fallback];
  const names = [];
  for (const entry of list) {
    const name = text(entry);
    if (name && !names.includes(name)) names.push(name);
  }
  return names;
}

// "generic-text", "markdown" and the chosen ones, without repeats.
export function withAlwaysOnPacks(chosen) {
  return packList([...ALWAYS_ON_PACKS, ...(Array.isArray(chosen) ? chosen : [])]);
}
