import { memo, useRef, useState } from 'react';
import ReactMarkdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { useT } from '../i18n';
import { AttachmentImage } from './AttachmentImage';
import { codeRenderer, linkRenderer, preRenderer } from './markdownParts';
import { createStreamSplitter, type StreamSplitter } from './streamBlocks';

/** Longer messages start as plain text; markdown only on request. */
export const MAX_MARKDOWN_CHARS = 5000;

const components: Components = {
  code: codeRenderer,
  pre: preRenderer,
  a: linkRenderer,
  img: ({ src, alt }) =>
    src ? <AttachmentImage src={src} alt={alt} style={{ maxWidth: '100%', borderRadius: 8 }} /> : null,
};

// Raw HTML in a message is never rendered as HTML: react-markdown shows it as
// text, and no raw-HTML plugin is used.
export const MarkdownMessage = memo(function MarkdownMessage({ content }: { content: string }) {
  const t = useT();
  const [forced, setForced] = useState(false);
  if (content.length > MAX_MARKDOWN_CHARS && !forced) {
    return (
      <div className="markdown-long">
        <div className="markdown-long-tip">
          {t('chat.longMessageTip')}
          <button type="button" className="markdown-long-btn" onClick={() => setForced(true)}>
            Markdown
          </button>
        </div>
        <pre className="markdown-plain" style={{ whiteSpace: 'pre-wrap', wordBreak: 'break-word' }}>
          {content}
        </pre>
      </div>
    );
  }
  return (
    <div className="markdown-body">
      <ReactMarkdown remarkPlugins={[remarkGfm]} components={components}>
        {content}
      </ReactMarkdown>
    </div>
  );
});

const streamingComponents: Components = { code: codeRenderer, pre: preRenderer, a: linkRenderer };

function StreamingBlock({ text }: { text: string }) {
  return (
    <ReactMarkdown remarkPlugins={[remarkGfm]} components={streamingComponents}>
      {text}
    </ReactMarkdown>
  );
}

/** A finished block of the reply: rendered once, then left alone. */
const ClosedBlock = memo(StreamingBlock);

/** Blocks in runs of GROUP, so a long reply re-checks few elements per chunk. */
const GROUP = 32;
const ClosedGroup = memo(function ClosedGroup({ blocks }: { blocks: readonly string[] }) {
  return (
    <>
      {blocks.map((b, i) => (
        <ClosedBlock key={i} text={b} />
      ))}
    </>
  );
});

interface Grouping {
  round: number;
  closed: readonly string[];
  groups: (readonly string[])[];
}

// Full groups keep their array, so their memo holds; only the last changes.
function regroup(prev: Grouping, round: number, closed: readonly string[]): Grouping {
  if (prev.round === round && prev.closed === closed) return prev;
  const groups = prev.round === round ? prev.groups.slice(0, Math.floor(prev.closed.length / GROUP)) : [];
  for (let at = groups.length * GROUP; at < closed.length; at += GROUP) groups.push(closed.slice(at, at + GROUP));
  return { round, closed, groups };
}

/**
 * The reply so far: same code rule, no length limit, links still go to the
 * system. Finished blocks render once; each chunk re-renders only the open
 * tail, so the cost of a chunk does not grow with the reply.
 */
export function StreamingMarkdown({ content }: { content: string }) {
  const splitter = useRef<StreamSplitter | null>(null);
  const grouping = useRef<Grouping>({ round: -1, closed: [], groups: [] });
  if (!splitter.current) splitter.current = createStreamSplitter();
  const { closed, open, round } = splitter.current.split(content);
  grouping.current = regroup(grouping.current, round, closed);
  return (
    <div className="markdown-body">
      {grouping.current.groups.map((g, i) => (
        <ClosedGroup key={i} blocks={g} />
      ))}
      <StreamingBlock text={open} />
    </div>
  );
}
