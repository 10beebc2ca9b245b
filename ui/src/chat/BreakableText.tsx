import { Fragment, memo } from 'react';

/**
 * Characters per text piece. The web engine cannot break a line inside a
 * run of 65,536 or more characters without spaces, whatever the CSS says:
 * such a run would stick out of its bubble. Pieces joined by a line-break
 * opportunity (<wbr>, which adds no text) wrap like the rest; copying the
 * text gives it back unchanged.
 */
export const TEXT_PIECE = 10_000;

/** Plain text that wraps inside its box however long its words are. */
export const BreakableText = memo(function BreakableText({ text }: { text: string }) {
  if (text.length <= TEXT_PIECE) return <>{text}</>;
  const pieces: string[] = [];
  for (let i = 0; i < text.length; i += TEXT_PIECE) pieces.push(text.slice(i, i + TEXT_PIECE));
  return (
    <>
      {pieces.map((piece, i) => (
        <Fragment key={i}>
          {i > 0 && <wbr />}
          {piece}
        </Fragment>
      ))}
    </>
  );
});
