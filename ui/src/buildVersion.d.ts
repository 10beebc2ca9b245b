// Filled in by vite.config.ts from the project line of CMakeLists.txt.
declare const __KESTRUM_VERSION__: string;
