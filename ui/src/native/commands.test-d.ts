// Type-level checks of the command map, run by `vitest` (typecheck) and `tsc`:
// each marked call must be refused by the type checker.
import { invoke } from './ipc';
import type { CommandResult } from './commands';

// Never called: only its types are checked.
function calls() {
  // @ts-expect-error: misspelt command
  void invoke('open_ur', { url: 'https://a' });
  // @ts-expect-error: misspelt argument
  void invoke('open_url', { uri: 'https://a' });
  // @ts-expect-error: argument of the wrong type
  void invoke('secret_write', { name: 'k', value: 1 });
  // @ts-expect-error: a required argument left out
  void invoke('send_vault_password', { password: 'p' });
  // @ts-expect-error: an argument the command does not take
  void invoke('stop_generation', { now: true });
  // Optional text arguments may be left out or sent as null.
  void invoke('http_fetch', { url: 'http://h/', method: 'GET', body: null });
}

test('a misspelt command or argument fails type-checking', () => {
  expectTypeOf(calls).toBeFunction();
});

test('the answer takes its type from the command', () => {
  expectTypeOf(invoke('check_local_copaw_installed', {})).resolves.toEqualTypeOf<boolean>();
  expectTypeOf(invoke('http_fetch', { url: 'http://h/', method: 'GET' })).resolves.toEqualTypeOf<string>();
  expectTypeOf<CommandResult<'secret_read'>>().toEqualTypeOf<string | null>();
  expectTypeOf<CommandResult<'fetch_image_bytes'>>().toEqualTypeOf<[string, number[]]>();
});
