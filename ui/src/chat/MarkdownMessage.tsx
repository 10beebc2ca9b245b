import { memo, useState } from 'react';
import ReactMarkdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { useT } from '../i18n';
import { AttachmentImage } from './AttachmentImage';
import { codeRenderer, linkRenderer, preRenderer } from './markdownParts';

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

/** The reply so far: same code rule, no length limit, links still go to the system. */
export function StreamingMarkdown({ content }: { content: string }) {
  return (
    <div className="markdown-body">
      <ReactMarkdown remarkPlugins={[remarkGfm]} components={streamingComponents}>
        {content}
      </ReactMarkdown>
    </div>
  );
}
