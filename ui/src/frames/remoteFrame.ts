/**
 * What a remote page in one of the app's frames may do: run its scripts,
 * keep its own origin (its storage and requests), send forms and open
 * popups. It may not navigate the app's page (no top navigation), nor open
 * downloads, pointer lock or modal dialogs over it.
 */
export const REMOTE_FRAME_SANDBOX = 'allow-scripts allow-same-origin allow-forms allow-popups allow-popups-to-escape-sandbox';
