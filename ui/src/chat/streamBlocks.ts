// Splits a growing reply into markdown blocks that can no longer change and
// the open tail, remembering the split between calls, so each new chunk costs
// only the scan of the new text and the render of the tail, however long the
// reply has grown.
//
// A block closes at a blank line outside fenced code when the next line
// starts a new top-level block (not indented, not a list item, not a quote
// or table line, which could still belong to what came before).

export interface StreamSplit {
  /** Blocks that are complete, in order; the array only ever grows. */
  closed: string[];
  /** The text after the last closed block. */
  open: string;
  /** Changes whenever the splitter starts over with a different reply. */
  round: number;
}

export interface StreamSplitter {
  split(text: string): StreamSplit;
}

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const CONTINUES = /^(?:[ \t]|[-*+>|](?:[ \t]|$)|\d{1,9}[.)](?:[ \t]|$))/;

export function createStreamSplitter(): StreamSplitter {
  let closed: string[] = [];
  let blockStart = 0; // start of the open block (= characters covered by the closed blocks)
  let lineStart = 0; // start of the first line not yet scanned
  let fence: string | null = null; // the open fence's marker, if any
  let blankBefore = false; // the previous line (outside code) was blank
  let seen = '';
  let round = 0;

  const reset = () => {
    round += 1;
    closed = [];
    blockStart = 0;
    lineStart = 0;
    fence = null;
    blankBefore = false;
    seen = '';
  };

  return {
    split(text: string): StreamSplit {
      // A different reply (not a continuation of the last one) starts over.
      // (Comparing the end of the scanned part is enough to tell, and cheap.)
      const from = Math.max(0, lineStart - 256);
      if (text.length < seen.length || !text.startsWith(seen.slice(from, lineStart), from)) reset();
      seen = text;
      for (;;) {
        const end = text.indexOf('\n', lineStart);
        if (end < 0) break;
        const line = text.slice(lineStart, end);
        const blank = line.trim() === '';
        if (fence !== null) {
          const m = FENCE.exec(line);
          if (m && m[1][0] === fence[0] && m[1].length >= fence.length && line.trim() === m[1].trim()) fence = null;
        } else if (blank) {
          blankBefore = true;
        } else {
          if (blankBefore && lineStart > blockStart && !CONTINUES.test(line)) {
            closed = [...closed, text.slice(blockStart, lineStart)];
            blockStart = lineStart;
          }
          blankBefore = false;
          const m = FENCE.exec(line);
          if (m) fence = m[1];
        }
        lineStart = end + 1;
      }
      return { closed, open: text.slice(blockStart), round };
    },
  };
}
