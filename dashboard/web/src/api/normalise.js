// Detail replies pass through here before a page reads them: a member named
// "toString(name)" becomes "name", and every snake_case member is also
// offered under its camelCase name. A member already present under the new
// name is kept as it is. Nested objects and arrays are normalised too.
// Beside it: the two case forms of a member name, a stored flag read and
// the test for a plain object.

const TO_STRING_MEMBER = /^toString\((.+)\)$/;
const SNAKE_CASE = /^[a-z][a-z0-9]*(?:_[a-z0-9]+)+$/;

export function camelCaseName(name) {
  return name.replace(/_([a-z0-9])/g, (_, letter) => letter.toUpperCase());
}

export function snakeCaseName(name) {
  return name.replace(/[A-Z]/g, (letter) => `_${letter.toLowerCase()}`);
}

// A stored flag: true, 1, "true" or "1".
// A plain object: not null, not an array.
export function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export function isTrue(value) {
  return value === true || value === 1 || value === 'true' || value === '1';
}

export function normaliseKeys(value) {
  if (Array.isArray(value)) return value.map(normaliseKeys);
  if (value === null || typeof value !== 'object') return value;
  const result = {};
  const renamed = [];
  for (const [name, member] of Object.entries(value)) {
    const inner = TO_STRING_MEMBER.exec(name);
    if (inner) renamed.push([inner[1], member]);
    else result[name] = normaliseKeys(member);
  }
  for (const [name, member] of renamed) {
    if (!(name in result)) result[name] = normaliseKeys(member);
  }
  for (const name of Object.keys(result)) {
    if (!SNAKE_CASE.test(name)) continue;
    const camel = camelCaseName(name);
    if (!(camel in result)) result[camel] = result[name];
  }
  return result;
}
