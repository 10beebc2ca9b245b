// The views of this area look texts up through the page's translator.
export { useT } from '../i18n';
export type { T as TFunc } from '../i18n';
