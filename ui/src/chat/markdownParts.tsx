import type { ReactNode } from 'react';
import type { Components } from 'react-markdown';
import { openExternal } from '../util/openExternal';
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

/** Links never navigate the page: a click hands the address to the system. */
export const linkRenderer: Components['a'] = ({ href, children, title }) => {
  const open = (e: { preventDefault: () => void }) => {
    e.preventDefault();
    openExternal(href);
  };
  return (
    <a
      role="link"
      tabIndex={0}
      title={title ?? href}
      data-href={href}
      style={{ color: 'var(--color-brand)', textDecoration: 'underline', cursor: 'pointer' }}
      onClick={open}
      onAuxClick={open}
      onKeyDown={(e) => {
        if (e.key === 'Enter') open(e);
      }}
    >
      {children}
    </a>
  );
};
