// The page's Content-Security-Policy, put into index.html as a meta element
// when the page is built (see vite.config.ts). Scripts come only from the
// app's own files: no inline script, no eval, nothing remote. Images may come
// from the app, from the blob:/data: addresses the page makes, and over
// http(s): the service's address is a user setting, so which image loads is
// decided by the page (AttachmentImage shows an image from anywhere but the
// service only after a click, and reads a service image itself without
// following a redirect). Frames hold remote http(s) pages only (the
// customer-service and backtest views, sandboxed); connections go to the
// service and the local runtimes.
export const CONTENT_SECURITY_POLICY = [
  "default-src 'self'",
  "script-src 'self'",
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' blob: data: http: https:",
  "media-src 'self' blob: data:",
  "font-src 'self' data:",
  "connect-src 'self' http: https: ws: wss:",
  "frame-src http: https:",
  "worker-src 'self' blob:",
].join('; ');
