// Addresses of the service's web site (settings of the build; a test rig may
// set the same VITE_ names on window.__KESTRUM_CONFIG__, as in config.ts).
const buildEnv = (import.meta as unknown as { env?: Record<string, string | undefined> }).env ?? {};
const rigEnv =
  typeof window !== 'undefined'
    ? ((window as unknown as { __KESTRUM_CONFIG__?: Record<string, string | undefined> }).__KESTRUM_CONFIG__ ?? {})
    : {};
const env: Record<string, string | undefined> = { ...buildEnv, ...rigEnv };

export const SITE_URL = (env.VITE_SITE_URL || 'https://www.orlix.app').replace(/\/+$/, '');

/** The download page, opened when the shell's update check fails. */
export const DOWNLOAD_PAGE_URL = env.VITE_DOWNLOAD_PAGE_URL || `${SITE_URL}/download`;

export function sitePage(lang: 'zh' | 'en', page: 'user-agreement' | 'privacy-policy' | 'changelog'): string {
  return `${SITE_URL}/${lang}/${page}`;
}
