// The port the app's local OpenClaw gateway listens on unless the settings
// name another (OpenClaw's own default, written into the gateway's
// configuration at install).
export const LOCAL_GATEWAY_PORT = 18789;
