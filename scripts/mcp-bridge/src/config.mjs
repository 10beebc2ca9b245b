// Reading mcp-config.json: a JSON array of {args, command, env, name}.
import { readFile } from 'node:fs/promises';

// Returns {servers: [{name, command, args, env, key}], problems: [text]}.
// Entries without a usable name or command are left out and reported.
export async function readConfig(path) {
  const text = await readFile(path, 'utf8');
  let data;
  try {
    data = JSON.parse(text);
  } catch (err) {
    throw new Error(`invalid JSON in ${path}: ${err instanceof Error ? err.message : String(err)}`);
  }
  if (!Array.isArray(data)) throw new Error(`${path} does not hold a JSON array`);
  return parseEntries(data);
}

export function parseEntries(data) {
  const servers = [];
  const problems = [];
  const seen = new Set();
  data.forEach((entry, i) => {
    const label = typeof entry?.name === 'string' && entry.name ? entry.name : `#${i + 1}`;
    if (entry === null || typeof entry !== 'object' || Array.isArray(entry)) {
      problems.push(`${label}: not an object`);
      return;
    }
    const { name, command } = entry;
    if (typeof name !== 'string' || name === '') return problems.push(`${label}: no name`);
    if (seen.has(name)) return problems.push(`${label}: listed twice`);
    if (typeof command !== 'string' || command === '') return problems.push(`${label}: no command`);
    const args = entry.args == null ? [] : entry.args;
    if (!Array.isArray(args) || args.some((a) => typeof a !== 'string'))
      return problems.push(`${label}: args must be a list of texts`);
    const env = {};
    if (entry.env != null) {
      if (typeof entry.env !== 'object' || Array.isArray(entry.env))
        return problems.push(`${label}: env must be an object`);
      for (const [k, v] of Object.entries(entry.env)) {
        if (typeof v === 'string') env[k] = v;
        else if (typeof v === 'number' || typeof v === 'boolean') env[k] = String(v);
      }
    }
    seen.add(name);
    servers.push({ name, command, args, env, key: JSON.stringify([command, args, Object.entries(env).sort()]) });
  });
  return { servers, problems };
}
