// The native commands the page calls: each name with its arguments and its
// answer. `invoke` takes its types from here, so a misspelt command or
// argument name fails type-checking. Optional text arguments may also be sent
// as null; the native side reads both as "not given".

/** A channel argument (a `Channel`, or a stand-in with the same JSON form). */
export interface ChannelRef {
  toJSON(): unknown;
}

/** One history entry sent with a chat message. */
export interface HistoryMessage {
  role: string;
  content: string;
}

/** The server's record of one uploaded file. */
export interface UploadRecord {
  id: string;
  url: string;
  name: string;
  size: number;
  mimeType: string;
}

/** The answer of connect_server. */
export interface ConnectResult {
  session_id: string;
  device_id: string;
  skills: string[];
}

/** The answer of the updater's check. */
export interface AppUpdate {
  available: boolean;
  rid: number;
  version: string;
  currentVersion?: string;
  body?: string | null;
  date?: string | null;
}

/** What a local runtime's start answers. */
export type StartAnswer = 'already_running' | 'started' | 'started_no_health';

type Opt<T> = T | null | undefined;
type NoArgs = Record<string, never>;

interface Command<A, R> {
  args: A;
  result: R;
}

export interface NativeCommands {
  open_url: Command<{ url: string }, null>;
  frontend_log: Command<{ msg: string }, null>;
  // Server link
  connect_server: Command<
    {
      url: string;
      mode: string;
      authToken?: Opt<string>;
      apiKey?: Opt<string>;
      model?: Opt<string>;
      copawUrl?: Opt<string>;
      copawToken?: Opt<string>;
      agentUrl?: Opt<string>;
      agentToken?: Opt<string>;
      agentProtocol?: Opt<string>;
      onEvent: ChannelRef;
    },
    ConnectResult
  >;
  disconnect_server: Command<NoArgs, null>;
  send_message: Command<
    {
      conversationId: string;
      content: string;
      history: HistoryMessage[];
      model?: Opt<string>;
      compareMode?: Opt<boolean>;
      attachments?: Opt<(UploadRecord & { type: string })[]>;
    },
    null
  >;
  stop_generation: Command<NoArgs, null>;
  send_vault_password: Command<{ password: string; confirmPassword?: Opt<string>; isSetup: boolean }, null>;
  request_skill_config: Command<{ skillName: string }, null>;
  set_skill_config: Command<{ skillName: string; config: unknown }, null>;
  uninstall_skill: Command<{ name: string; agentType?: Opt<string> }, null>;
  // Local runtimes
  check_local_openclaw_installed: Command<{ userId: string }, boolean>;
  update_local_openclaw_config: Command<
    { provider: string; apiKey: string; model: string; baseUrl?: Opt<string>; userId?: Opt<string> },
    null
  >;
  start_local_openclaw: Command<{ port?: Opt<number>; userId?: Opt<string> }, StartAnswer>;
  stop_local_openclaw: Command<NoArgs, null>;
  get_local_openclaw_status: Command<
    { port?: Opt<number> },
    {
      running: boolean;
      pid: number | null;
      port: number;
      version: string;
      foreign_listener?: string;
      users_own_listener?: boolean;
    }
  >;
  approve_local_openclaw_device: Command<
    { deviceId: string; publicKey: string; port?: Opt<number>; userId?: Opt<string> },
    null
  >;
  clawhub_uninstall: Command<{ slug: string; userId: string }, null>;
  check_local_copaw_installed: Command<NoArgs, boolean>;
  start_local_copaw: Command<{ port?: Opt<number> }, StartAnswer>;
  // Desktop services
  http_fetch: Command<{ url: string; method: string; body?: Opt<string>; authToken?: Opt<string> }, string>;
  download_file: Command<{ url: string; fileName: string }, string>;
  /** [MIME type, bytes] of the image. */
  fetch_image_bytes: Command<{ url: string }, [string, number[]]>;
  pick_and_upload_files: Command<{ serverUrl: string; authToken?: Opt<string> }, UploadRecord[]>;
  // Secrets in the system credential store
  secret_read: Command<{ name: string }, string | null>;
  secret_write: Command<{ name: string; value: string }, null>;
  secret_delete: Command<{ name: string }, null>;
  // The window shell's plugins
  'plugin:updater|check': Command<NoArgs, AppUpdate | null>;
  'plugin:updater|download_and_install': Command<{ rid: number; onEvent: ChannelRef }, null>;
  'plugin:process|restart': Command<NoArgs, null>;
  'plugin:process|exit': Command<{ code: number }, null>;
  'plugin:resources|close': Command<{ rid: number }, null>;
  'plugin:shell|open': Command<{ path: string }, null>;
}

export type CommandName = keyof NativeCommands;
export type CommandArgs<K extends CommandName> = NativeCommands[K]['args'];
export type CommandResult<K extends CommandName> = NativeCommands[K]['result'];

/** The signature of `invoke` (what a stand-in for it must accept). */
export type Invoke = <K extends CommandName>(cmd: K, args: CommandArgs<K>) => Promise<CommandResult<K>>;
