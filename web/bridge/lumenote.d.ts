// The page API the desktop client offers as `window.lumenote` (see docs/page-api.md).
// Present only in the window's top frame; frames get nothing.

export interface LumenoteEvent<T = unknown> {
  event: string;
  /** The listener's id, as returned by "plugin:event|listen". */
  id: number;
  payload: T;
}

export type UnlistenFn = () => Promise<void>;

/** A stream of messages from the client to the page, passed to a command as an argument. */
export declare class Channel<T = unknown> {
  constructor(onmessage?: (message: T) => void);
  readonly id: number;
  onmessage: (message: T) => void;
  /** Stops delivering messages to this channel. */
  close(): void;
  /** How a channel travels inside a command's arguments: {"__channel": id}. */
  toJSON(): { __channel: number };
}

/** The result of `desktop_runtime_info`. */
export interface DesktopRuntimeInfo {
  desktop: true;
  version: string;
}

export interface LumenoteBridge {
  /**
   * Calls a command. Arguments are a JSON object of named members, or raw bytes (a Uint8Array,
   * any typed array or an ArrayBuffer), which travel as a byte payload. The Promise resolves
   * with the command's JSON result, or rejects with its error value: for the client's own
   * commands and the bridge always one message string.
   */
  invoke<T = unknown>(command: string, args?: Record<string, unknown> | ArrayBufferView | ArrayBuffer): Promise<T>;
  invoke(command: 'desktop_runtime_info', args?: Record<string, unknown>): Promise<DesktopRuntimeInfo>;

  readonly Channel: typeof Channel;

  /**
   * Listens to an event ("plugin:event|listen" with a channel); resolves with a function that
   * stops listening. Event names are letters, digits and "-", "/", ":", "_".
   */
  listen<T = unknown>(event: string, handler: (event: LumenoteEvent<T>) => void): Promise<UnlistenFn>;

  /** Sends an event to every listener ("plugin:event|emit"). */
  emit(event: string, payload?: unknown): Promise<null>;
}

declare global {
  interface Window {
    readonly lumenote: LumenoteBridge;
  }
}
