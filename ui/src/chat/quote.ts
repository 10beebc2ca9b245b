/** The message sent when replying to a quote: "> " lines, an empty line, the text. */
export function withQuote(quote: string | null | undefined, text: string): string {
  if (!quote) return text;
  const quoted = quote
    .split('\n')
    .map((line) => '> ' + line)
    .join('\n');
  return `${quoted}\n\n${text}`;
}

/** First 100 characters of a quote for its preview. */
export function quotePreview(quote: string): string {
  return quote.length > 100 ? quote.slice(0, 100) + '...' : quote;
}
