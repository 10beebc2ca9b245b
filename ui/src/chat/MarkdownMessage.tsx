import { memo, useEffect, useRef, useState } from 'react';
import ReactMarkdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { useT } from '../i18n';
import { AttachmentImage } from './AttachmentImage';
import { BreakableText } from './BreakableText';
import { cellRenderers, codeRenderer, linkRenderer, preRenderer } from './markdownParts';
import { createStreamSplitter, type StreamSplitter } from './streamBlocks';

/** Longer messages start as plain text; markdown only on request. */
export const MAX_MARKDOWN_CHARS = 5000;

// Images in finished and streaming messages alike: shown through
// AttachmentImage, which loads an image from elsewhere only on a click.
const imageRenderer: Components['img'] = ({ src, alt }) =>
  src ? <AttachmentImage src={src} alt={alt} className="markdown-image" /> : null;

const components: Components = {
  code: codeRenderer,
  pre: preRenderer,
  a: linkRenderer,
  img: imageRenderer,
  ...cellRenderers,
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
            {t('chat.showMarkdown')}
          </button>
        </div>
        <pre className="markdown-plain">
          <BreakableText text={content} />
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

const streamingComponents: Components = { code: codeRenderer, pre: preRenderer, a: linkRenderer, img: imageRenderer, ...cellRenderers };

function StreamingBlock({ text }: { text: string }) {
  return (
    <ReactMarkdown remarkPlugins={[remarkGfm]} components={streamingComponents}>
      {text}
    </ReactMarkdown>
  );
}

/** A finished block of the reply: rendered once, then left alone. */
const ClosedBlock = memo(StreamingBlock);

/**
 * Finished blocks in runs of at least GROUP_MIN. All but the newest run are
 * skipped by layout and paint while well out of view (`stream-group-hidden`),
 * so a frame costs what is near the view, not the whole reply. Such a run
 * lays out on its own, so its margins no longer join the neighbours': a run
 * therefore only ever starts at a paragraph, whose top margin is zero, which
 * keeps every gap as it was (the run keeps its last block's bottom margin
 * inside).
 */
const GROUP_MIN = 32;
/** How far beyond the list's visible part a run stays drawn: one list height above and below. */
const NEAR = '100% 0px';
const ClosedGroup = memo(function ClosedGroup({ blocks, far }: { blocks: readonly string[]; far: boolean }) {
  const ref = useRef<HTMLDivElement>(null);
  const [away, setAway] = useState(false);
  // Counts the widths the run was laid out at: a new width starts a new watch.
  const [widths, setWidths] = useState(0);
  // A run behind the newest lays out on its own (`stream-group-sealed`) from
  // then on, as it does while skipped; leaving the view's neighbourhood it
  // keeps the size it was last drawn at, so nothing around it moves.
  useEffect(() => {
    const el = ref.current;
    if (!far || !el || typeof IntersectionObserver !== 'function') return;
    const seen = new IntersectionObserver(
      (entries) => {
        const last = entries[entries.length - 1];
        // Only a run that is drawn gives its size: a skipped one already
        // keeps the size it was drawn at.
        if (!last.isIntersecting && !el.classList.contains('stream-group-hidden')) {
          const { width, height } = last.boundingClientRect;
          // Not drawn at all (the list itself hidden): nothing to keep.
          if (!width && !height) return;
          el.style.setProperty('contain-intrinsic-size', `${width}px ${height}px`);
        }
        setAway(!last.isIntersecting);
      },
      { root: el.closest('.message-list'), rootMargin: NEAR },
    );
    seen.observe(el);
    return () => {
      seen.disconnect();
      setAway(false);
    };
  }, [far, widths]);
  // The size kept for a skipped run holds for the list's width it was drawn
  // at: at another width (a narrower or wider window) the run is drawn and
  // measured again before it may be skipped.
  useEffect(() => {
    const el = ref.current;
    const list = el?.closest('.message-list');
    if (!far || !el || !list || typeof ResizeObserver !== 'function') return;
    let width = list.clientWidth;
    const resized = new ResizeObserver(() => {
      if (list.clientWidth === width) return;
      width = list.clientWidth;
      // Drawn again at once, so that no one measures it while it is skipped
      // without a size (which would keep it at none).
      el.classList.remove('stream-group-hidden');
      el.style.removeProperty('contain-intrinsic-size');
      setAway(false);
      setWidths((n) => n + 1);
    });
    resized.observe(list);
    return () => resized.disconnect();
  }, [far]);
  return (
    <div ref={ref} className={'stream-group' + (far ? ' stream-group-sealed' : '') + (far && away ? ' stream-group-hidden' : '')}>
      {blocks.map((b, i) => (
        <ClosedBlock key={i} text={b} />
      ))}
    </div>
  );
});

// A block that renders as a paragraph first: a line starting with a letter,
// no line that could make it a heading (setext underline) and no second line
// that could make it a table (delimiter row).
const PARAGRAPH_START = /^\p{L}/u;
const SETEXT_LINE = /^ {0,3}(?:=+|-+)[ \t]*$/m;
const TABLE_DELIMITER = /^[^\n]*\n[ \t]*\|?[ \t]*:?-+:?[ \t]*\|/;
export function startsWithParagraph(block: string): boolean {
  return PARAGRAPH_START.test(block) && !SETEXT_LINE.test(block) && !TABLE_DELIMITER.test(block);
}

export interface Grouping {
  round: number;
  closed: readonly string[];
  /** Where each run starts in `closed`: 0, then only paragraphs at least GROUP_MIN after the previous start. */
  starts: readonly number[];
  /** The runs; the last one grows with the reply until the next starts. */
  groups: (readonly string[])[];
}

export const NO_GROUPING: Grouping = { round: -1, closed: [], starts: [], groups: [] };

// Blocks join the newest run as they finish, so a block renders once and is
// never moved; finished runs keep their array, so their memo holds.
export function regroup(prev: Grouping, round: number, closed: readonly string[]): Grouping {
  if (prev.round === round && prev.closed === closed) return prev;
  const same = prev.round === round;
  const starts = same ? [...prev.starts] : [];
  if (closed.length && !starts.length) starts.push(0);
  for (let at = same ? prev.closed.length : 0; at < closed.length; at++) {
    if (at - starts[starts.length - 1] >= GROUP_MIN && startsWithParagraph(closed[at])) starts.push(at);
  }
  const keep = same ? Math.max(0, prev.groups.length - 1) : 0;
  const groups = prev.groups.slice(0, keep);
  for (let k = keep; k < starts.length; k++) groups.push(closed.slice(starts[k], starts[k + 1] ?? closed.length));
  return { round, closed, starts, groups };
}

/**
 * The reply so far: same code rule, no length limit, links still go to the
 * system. Finished blocks render once; each chunk re-renders only the open
 * tail, so the cost of a chunk does not grow with the reply.
 */
export function StreamingMarkdown({ content }: { content: string }) {
  const splitter = useRef<StreamSplitter | null>(null);
  const grouping = useRef<Grouping>(NO_GROUPING);
  if (!splitter.current) splitter.current = createStreamSplitter();
  const { closed, open, round } = splitter.current.split(content);
  const { groups } = (grouping.current = regroup(grouping.current, round, closed));
  return (
    <div className="markdown-body">
      {groups.map((blocks, i) => (
        <ClosedGroup key={i} blocks={blocks} far={i < groups.length - 1} />
      ))}
      <StreamingBlock text={open} />
    </div>
  );
}
