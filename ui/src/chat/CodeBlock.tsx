import { useEffect, useMemo, useRef, useState } from 'react';
import { useT } from '../i18n';
import { copyText } from './copyText';
import { TOKEN_COLORS, tokenizeCode } from './tokenizeCode';

/** Longer code is shown uncoloured to keep rendering cheap. */
export const MAX_HIGHLIGHT_CHARS = 3000;

export function CodeBlock({ code, language }: { code: string; language?: string }) {
  const t = useT();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);

  const body = useMemo(() => {
    if (code.length > MAX_HIGHLIGHT_CHARS) return code;
    return tokenizeCode(code, language).map((tok, i) => (
      <span key={i} style={{ color: TOKEN_COLORS[tok.type] }}>
        {tok.text}
      </span>
    ));
  }, [code, language]);

  const onCopy = async () => {
    if (!(await copyText(code))) return;
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), 1500);
  };

  return (
    <div className="code-block">
      <div className="code-block-header">
        <span className="code-block-lang">{(language ?? '').toLowerCase()}</span>
        <button type="button" className="code-block-copy" onClick={onCopy}>
          {copied ? t('chat.copied') : t('chat.copy')}
        </button>
      </div>
      <pre className="code-block-body">
        <code>{body}</code>
      </pre>
    </div>
  );
}
