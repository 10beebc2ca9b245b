// A long reply that looks like one, for streaming benchmarks and tests: the
// parts repeat in turn, "{n}" counting up, cut to `length` characters.
export const REPLY_PARTS = [
  '## Step {n}\n\n',
  'This paragraph explains step {n} with **bold** words, `inline code` and a [link](https://example.com/{n}).\n\n',
  '- first point of {n}\n- second point\n- third point\n\n',
  '```js\nfunction step{n}(x) {\n  return x * {n};\n}\n```\n\n',
  '| key | value |\n|-----|-------|\n| n | {n} |\n\n',
];

export function makeReply(length, parts = REPLY_PARTS) {
  let out = '';
  for (let n = 0; out.length < length; n++) out += parts[n % parts.length].replaceAll('{n}', String(n));
  return out.slice(0, length);
}
