// Addresses of the service's web site (settings of the build).
const env = (import.meta as unknown as { env?: Record<string, string | undefined> }).env ?? {};

export const SITE_URL = (env.VITE_SITE_URL || 'https://www.orlix.app').replace(/\/+$/, '');

/** The download page, opened when the shell's update check fails. */
export const DOWNLOAD_PAGE_URL = env.VITE_DOWNLOAD_PAGE_URL || `${SITE_URL}/download`;

export function sitePage(lang: 'zh' | 'en', page: 'user-agreement' | 'privacy-policy' | 'changelog'): string {
  return `${SITE_URL}/${lang}/${page}`;
}
