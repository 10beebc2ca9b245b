import type { ReactNode } from 'react';
import type { Components } from 'react-markdown';
import { openExternal, outgoingAddress } from '../util/openExternal';
import { CodeBlock } from './CodeBlock';

function textOf(children: ReactNode): string {
  if (typeof children === 'string') return children;
  if (typeof children === 'number') return String(children);
  if (Array.isArray(children)) return children.map(textOf).join('');
  return '';
}

/** Code rule shared by finished and streaming messages. */
export const codeRenderer: Components['code'] = ({ className, children }) => {
  const text = textOf(children);
  const lang = /(?:^|\s)language-(\w+)/.exec(className ?? '');
  const isBlock = !!lang || !!className || text.includes('\n');
  if (!isBlock) return <code>{children}</code>;
  const code = text.endsWith('\n') ? text.slice(0, -1) : text;
  return <CodeBlock code={code} language={lang ? lang[1] : undefined} />;
};

/** The block around a code element adds nothing of its own. */
export const preRenderer: Components['pre'] = ({ children }) => <>{children}</>;

/** The address as the browser reads it (a look-alike host shows in its punycode form). */
function shownAddress(address: string): string {
  try {
    return new URL(address).href;
  } catch {
    return address;
  }
}

/**
 * Links never navigate the page: a click hands the address to the system.
 * The anchor carries the address it really opens, so the hover text and the
 * window's status line show it; an author's title never stands in for it.
 */
export const linkRenderer: Components['a'] = ({ href, children }) => {
  const address = outgoingAddress(href);
  const open = (e: { preventDefault: () => void }) => {
    e.preventDefault();
    if (address !== null) openExternal(address);
  };
  return (
    <a
      role="link"
      tabIndex={0}
      href={address ?? undefined}
      title={address !== null ? shownAddress(address) : undefined}
      className="markdown-link"
      onClick={open}
      onAuxClick={open}
    >
      {children}
    </a>
  );
};

/**
 * Characters of a word a table cell keeps together. A column is at least as
 * wide as its longest word up to this many characters (the table scrolls
 * sideways when the columns need more room than the message has); a longer
 * word (a link, a hash) may break after every this many characters.
 */
export const CELL_WORD_LIMIT = 24;
const LONG_WORD = new RegExp(`\\S{${CELL_WORD_LIMIT + 1},}`, 'gu');

function cellText(text: string, key: number): ReactNode {
  if (!LONG_WORD.test(text)) return text;
  LONG_WORD.lastIndex = 0;
  const out: ReactNode[] = [];
  let last = 0;
  for (const m of text.matchAll(LONG_WORD)) {
    const at = m.index ?? 0;
    out.push(text.slice(last, at));
    const chars = Array.from(m[0]);
    for (let i = 0; i < chars.length; i += CELL_WORD_LIMIT) {
      if (i > 0) out.push(<wbr key={`${key}-${at}-${i}`} />);
      out.push(chars.slice(i, i + CELL_WORD_LIMIT).join(''));
    }
    last = at + m[0].length;
  }
  out.push(text.slice(last));
  return out;
}

function cellChildren(children: ReactNode): ReactNode {
  if (typeof children === 'string') return cellText(children, 0);
  if (Array.isArray(children)) return children.map((c, i) => (typeof c === 'string' ? cellText(c, i) : c));
  return children;
}

/**
 * Tables at their natural width in a box of their own that scrolls sideways,
 * and cells that never break inside a word of up to CELL_WORD_LIMIT
 * characters. A cell's text sits in a box of limited width (md-cell), so
 * a column of prose wraps at that width instead of stretching the table.
 */
export const cellRenderers: Pick<Components, 'table' | 'td' | 'th'> = {
  table: ({ node: _node, ...rest }) => (
    <div className="md-table-scroll">
      <table {...rest} />
    </div>
  ),
  td: ({ node: _node, children, ...rest }) => (
    <td {...rest}>
      <div className="md-cell">{cellChildren(children)}</div>
    </td>
  ),
  th: ({ node: _node, children, ...rest }) => (
    <th {...rest}>
      <div className="md-cell">{cellChildren(children)}</div>
    </th>
  ),
};
