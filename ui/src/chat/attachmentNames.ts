/** URL-decoded attachment name; a bad %-sequence keeps the name as it is. */
export function displayName(name: string | null | undefined): string {
  if (!name) return 'file';
  try {
    return decodeURIComponent(name);
  } catch {
    return name;
  }
}

/**
 * A name safe to hand to the download command: its last path component, with
 * control characters and leading dots dropped (it never names a hidden file).
 */
export function safeBaseName(name: string): string {
  const last = name.split(/[\\/]/).pop() ?? '';
  const printable = last.replace(/[\u0000-\u001f\u007f]/g, '');
  const clean = printable.replace(/^[.\s]+/, '').trim();
  if (!clean) return 'file';
  return clean;
}

/** Full address of an attachment: absolute http(s) as is, else on the server. */
export function attachmentUrl(url: string, httpBase: string): string {
  return /^https?:\/\//.test(url) ? url : httpBase + url;
}
