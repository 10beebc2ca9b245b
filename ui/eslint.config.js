// The page's lint: TypeScript's recommended rules and the rules of hooks
// (every hook lists what it reads, or says in one line why not). The page
// logs through its one logger (src/link/logger.ts), never the console.
import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';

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
);
