// @vitest-environment node
// The folder rule of eslint.config.js: a feature imports no other feature's
// files, shared/ and the plumbing folders import no feature, and only the
// app shell and the test support put features together.
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { ESLint } from 'eslint';

const uiRoot = join(__dirname, '..');
const eslint = new ESLint({ cwd: uiRoot });

/** The messages of the folder rule for `code` written in `file` (under ui/src). */
async function folderProblems(file: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: join(uiRoot, 'src', file) });
  return result.messages
    .filter((m) => m.ruleId === 'no-restricted-imports' || m.ruleId === 'no-restricted-syntax')
    .map((m) => m.message);
}

const FEATURE = "A feature imports no other feature's files";
const PLUMBING = 'import no feature';

test.each([
  ['chat/useChat.ts', "import { fetchMemory } from '../memory/memoryApi';", FEATURE],
  ['memory/MemoryPanel.tsx', "import { MessageRow } from '../chat/MessageRow';", FEATURE],
  ['vault/useVault.ts', "import type { Chat } from '../chat/useChat';", FEATURE],
  ['workspace/Sidebar.tsx', "export { TodayScreen } from '../today/TodayScreen';", FEATURE],
  ['settings/SettingsPanel.tsx', "export * from '../update';", FEATURE],
  ['settings/SettingsPanel.tsx', "const load = () => import('../update/UpdateChecker');", FEATURE],
  ['agents/useAgentLinks.ts', "import { useChat } from '../chat/useChat';", FEATURE],
  ['skills/SkillsPanel.tsx', "import { x } from '../agents/linkPlumbing';", FEATURE],
  ['storage/conversationStorage.test.ts', "import { fetchMemory } from '../memory/memoryApi';", PLUMBING],
  ['shared/icons.tsx', "import { ChatInput } from '../chat/ChatInput';", PLUMBING],
  ['util/openExternal.ts', "const m = () => import('../settings/settingsActions');", PLUMBING],
])('%s: %s is refused', async (file, code, reason) => {
  const problems = await folderProblems(file, code);
  expect(problems).toHaveLength(1);
  expect(problems[0]).toContain(reason);
});

test.each([
  ['chat/MessageRow.tsx', "import { AssistantAvatar } from '../shared/AssistantAvatar';"],
  ['chat/useChat.ts', "import { memoryExtraction } from '../storage/memoryExtraction';"],
  ['chat/useChat.ts', "import { useStateNow } from '../app/useStateNow';"],
  ['chat/ChatInput.tsx', "import { AttachIcon } from '../shared/icons';\nimport './chat.css';"],
  ['memory/MemoryPanel.tsx', "import { fetchMemory } from './memoryApi';"],
  ['app/lazyViews.ts', "const m = () => import('../memory/MemoryPanel');"],
  ['app/workspacePiece.ts', "export { ChatInput } from '../chat/ChatInput';"],
  ['test/messageListProps.ts', "import type { MessageList } from '../chat/MessageList';"],
  ['App.tsx', "import { useChat } from './chat/useChat';"],
])('%s: %s is allowed', async (file, code) => {
  expect(await folderProblems(file, code)).toEqual([]);
});

test('every folder of the page is a feature, shared, plumbing, the app shell or the test support', async () => {
  const folders = readdirSync(join(uiRoot, 'src')).filter((n) => statSync(join(uiRoot, 'src', n)).isDirectory());
  const unchecked: string[] = [];
  for (const folder of folders) {
    const config = await eslint.calculateConfigForFile(join(uiRoot, 'src', folder, 'any.ts'));
    if (!config.rules?.['no-restricted-imports']) unchecked.push(folder);
  }
  expect(unchecked.sort()).toEqual(['app', 'test']);
});
