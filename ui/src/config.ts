// Build settings of the page. Each can be replaced at build time through a
// VITE_ environment variable of the same meaning, or, for test rigs that
// drive the built app, through a `__KESTRUM_CONFIG__` object of the same
// VITE_ names placed on the window before the page script runs.
const buildEnv = (import.meta as unknown as { env?: Record<string, string | undefined> }).env ?? {};
const rigEnv =
  typeof window !== 'undefined'
    ? ((window as unknown as { __KESTRUM_CONFIG__?: Record<string, string | undefined> }).__KESTRUM_CONFIG__ ?? {})
    : {};
const env: Record<string, string | undefined> = { ...buildEnv, ...rigEnv };

/** Host of the service's server. */
export const SERVICE_HOST = env.VITE_SERVICE_HOST || 'api.orlix.app';

/** Default link address of a fresh settings store (scheme ws, port 3100, path /ws). */
export const DEFAULT_SERVER_URL = env.VITE_DEFAULT_SERVER_URL || `ws://${SERVICE_HOST}:3100/ws`;

/** Servers probed at start-up; the first answering one wins. */
export const SERVER_LIST: { name: string; wsUrl: string; httpUrl: string }[] = [
  {
    name: 'main',
    wsUrl: env.VITE_SERVER_WS_URL || `wss://${SERVICE_HOST}/ws`,
    httpUrl: env.VITE_SERVER_HTTP_URL || `https://${SERVICE_HOST}`,
  },
];
export const FALLBACK_SERVER_URL = SERVER_LIST[0].wsUrl;

/** Hosts of earlier servers, replaced by SERVICE_HOST when settings are migrated. */
export const LEGACY_HOSTS: string[] = ['orlix.kestrum.net', 'api.kestrum.net', 'ws.kestrum.net'];
/** An earlier server reached on port 3200; becomes SERVICE_HOST on port 3100. */
export const LEGACY_HOST_3200 = '47.96.18.201:3200';

/** The program's version, taken from CMakeLists.txt when the page is built. */
export const APP_VERSION: string = __KESTRUM_VERSION__;

export const LEGAL_PAGES = {
  zh: {
    userAgreement: env.VITE_AGREEMENT_ZH || `https://${SERVICE_HOST}/legal/user-agreement-zh.html`,
    privacyPolicy: env.VITE_PRIVACY_ZH || `https://${SERVICE_HOST}/legal/privacy-zh.html`,
  },
  en: {
    userAgreement: env.VITE_AGREEMENT_EN || `https://${SERVICE_HOST}/legal/user-agreement-en.html`,
    privacyPolicy: env.VITE_PRIVACY_EN || `https://${SERVICE_HOST}/legal/privacy-en.html`,
  },
};

/** The external trading-backtest page shown in the backtest frame. */
export const BACKTEST_URL = env.VITE_BACKTEST_URL || `https://backtest.${SERVICE_HOST}/`;

/** The service's web site. */
const SITE_URL = (env.VITE_SITE_URL || 'https://www.orlix.app').replace(/\/+$/, '');

/** The download page, opened when the shell's update check fails. */
export const DOWNLOAD_PAGE_URL = env.VITE_DOWNLOAD_PAGE_URL || `${SITE_URL}/download`;

/** A page of the web site in the given language. */
export function sitePage(lang: 'zh' | 'en', page: 'user-agreement' | 'privacy-policy' | 'changelog'): string {
  return `${SITE_URL}/${lang}/${page}`;
}

/**
 * The port the app's local OpenClaw gateway listens on unless the settings
 * name another (OpenClaw's own default, written into the gateway's
 * configuration at install).
 */
export const LOCAL_GATEWAY_PORT = 18789;
