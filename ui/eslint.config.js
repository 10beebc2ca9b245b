// The page's lint: TypeScript's recommended rules and the rules of hooks
// (every hook lists what it reads, or says in one line why not). The page
// logs through its one logger (src/link/logger.ts), never the console.
// A feature imports no other feature's files (see FEATURES below).
import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';

// The page's folders (ui/README.md). A feature folder holds its views, hooks,
// calls and styles and imports no other feature's files; what several
// features use is in shared/ or a plumbing folder, which import no feature.
// Only the app shell (App.tsx, app/) and the test support (test/) put
// features together.
const FEATURES = ['agents', 'auth', 'chat', 'frames', 'memory', 'settings', 'skills', 'today', 'update', 'vault', 'workspace'];
const PLUMBING = ['dialogs', 'i18n', 'link', 'native', 'secrets', 'service', 'shared', 'storage', 'stores', 'styles', 'util'];

// Files that break the folder rule for now, by path under ui/, each with the
// one-line reason; the list only shrinks.
const KNOWN_EXCEPTIONS = {};

/** The import paths from a file of `folder` that reach another feature's files. */
const otherFeatures = (folder) => `^(\\.\\./)+(${FEATURES.filter((f) => f !== folder).join('|')})(/|$)`;
const folderMessage = (folder) =>
  FEATURES.includes(folder)
    ? 'A feature imports no other feature\'s files: what both use belongs in shared/ or a plumbing folder (ui/README.md).'
    : 'shared/ and the plumbing folders import no feature (ui/README.md).';

const folderRules = [...FEATURES, ...PLUMBING].map((folder) => ({
  files: [`src/${folder}/**/*.{ts,tsx}`],
  ignores: Object.keys(KNOWN_EXCEPTIONS),
  rules: {
    'no-restricted-imports': ['error', { patterns: [{ regex: otherFeatures(folder), message: folderMessage(folder) }] }],
    // The same for a module loaded on first use (`import('...')`).
    'no-restricted-syntax': [
      'error',
      {
        selector: `ImportExpression[source.value=/${otherFeatures(folder).replaceAll('/', '\\x2F')}/]`,
        message: folderMessage(folder),
      },
    ],
  },
}));

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**'] },
  ...tseslint.configs.recommended,
  {
    files: ['src/**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      'no-console': 'error',
      // Answers parsed from JSON are typed `any` where they enter and read
      // field by field with checks.
      '@typescript-eslint/no-explicit-any': 'off',
      // A leading underscore marks what is there only for its place.
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', ignoreRestSiblings: true },
      ],
    },
  },
  {
    // Tests watch the console the logger writes to.
    files: ['src/**/*.test.{ts,tsx}', 'src/**/*.test-d.ts', 'src/test/**'],
    rules: { 'no-console': 'off' },
  },
  ...folderRules,
);
