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
