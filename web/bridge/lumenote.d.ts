// The page API the desktop client offers as `window.lumenote` (see docs/page-api.md).
// Present only in the window's top frame, and only in documents of the service's origin (and
// the client's own pages); frames and other sites get nothing. Listeners and channels belong to
// the document that made them: after a navigation or a reload they hear nothing more.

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

/**
 * The payload of "window:page-restored", heard by a page the client reloaded after its web
 * process went away (see docs/page-api.md).
 */
export interface PageRestored {
  reason: 'crashed' | 'memory-limit' | 'unresponsive' | 'network-process';
  /** The calls the lost page had in flight, each answered with `error`. */
  interrupted: { cmd: string; error: 'the page stopped before the call was answered' }[];
}

/** The result of `desktop_runtime_info`. */
export interface DesktopRuntimeInfo {
  desktop: true;
  version: string;
}

/**
 * The result of `extract_xiaohongshu_note`: the public note behind a pasted share text. On
 * failure the Promise rejects with one Chinese message (docs/notes.md).
 */
export interface XiaohongshuNote {
  /** The address the note page was finally read from, after redirects. */
  source_url: string;
  /** May be empty when `body` is not. */
  title: string;
  /** May be empty when `title` is not. */
  body: string;
  /** Tags without "#", each once, in order of first appearance (title before body). */
  hashtags: string[];
}

export interface LumenoteBridge {
  /**
   * Calls a command. Arguments are a JSON object of named members, or raw bytes (a Uint8Array,
   * any typed array or an ArrayBuffer), which travel as a byte payload. The Promise resolves
   * with the command's JSON result, or rejects with its error value: for the client's own
   * commands and the bridge always one message string. Every call settles; a string holding a
   * lone surrogate makes the call reject with a message starting "invalid request:".
   */
  invoke<T = unknown>(command: string, args?: Record<string, unknown> | ArrayBufferView | ArrayBuffer): Promise<T>;
  invoke(command: 'desktop_runtime_info', args?: Record<string, unknown>): Promise<DesktopRuntimeInfo>;
  invoke(command: 'extract_xiaohongshu_note', args: { input: string }): Promise<XiaohongshuNote>;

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

// --- Window-shell services: dialog, window, webview, menu, image (docs/services.md) ---------

/** Physical pixels. */
export interface PhysicalPosition {
  x: number;
  y: number;
}
export interface PhysicalSize {
  width: number;
  height: number;
}

export interface Monitor {
  /** The output's connector name, such as "HDMI-1". */
  name: string;
  size: PhysicalSize;
  position: PhysicalPosition;
  scaleFactor: number;
  /** The part panels leave free (X11); elsewhere the whole monitor. */
  workArea: { position: PhysicalPosition; size: PhysicalSize };
}

/** Which window or web view a command means; "main" when absent. */
export interface LabelArgs {
  label?: string;
}

export interface FileFilter {
  name: string;
  /** Without the dot; "*" matches every file. */
  extensions: string[];
}

export interface SaveDialogOptions {
  title?: string;
  /** A folder (absolute, ending with "/" or existing), a folder and file name, or a file name. */
  defaultPath?: string;
  filters?: FileFilter[];
}

/** A handle in the calling web view's resource table. */
export type ResourceId = number;

export type MenuItemKind = 'Menu' | 'Submenu' | 'MenuItem' | 'Check' | 'Icon' | 'Predefined';

export type PredefinedMenuItem =
  | 'Separator' | 'Copy' | 'Cut' | 'Paste' | 'SelectAll' | 'Undo' | 'Redo' | 'Minimize'
  | 'Maximize' | 'Fullscreen' | 'CloseWindow' | 'Quit' | 'About' | 'Hide' | 'HideOthers'
  | 'ShowAll' | 'Services' | 'BringAllToFront';

/** "CmdOrCtrl+Shift+S", "Alt+F4", ... */
export type Accelerator = string;

/** A theme icon name, or the handle of an image made with "plugin:image|...". */
export type MenuIcon = string | ResourceId;

export interface MenuOptionsByKind {
  Menu: { id?: string; items?: ResourceId[] };
  Submenu: { id?: string; text: string; enabled?: boolean; items?: ResourceId[] };
  MenuItem: { id?: string; text: string; enabled?: boolean; accelerator?: Accelerator };
  Check: { id?: string; text: string; enabled?: boolean; checked?: boolean; accelerator?: Accelerator };
  Icon: { id?: string; text: string; enabled?: boolean; accelerator?: Accelerator; icon?: MenuIcon };
  Predefined: { id?: string; item: PredefinedMenuItem; text?: string };
}

export type NewMenuItemArgs = {
  [K in MenuItemKind]: {
    kind: K;
    options?: MenuOptionsByKind[K];
    /** Receives the item's id each time the user chooses it. */
    handler?: Channel<string>;
  };
}[MenuItemKind];

/** [handle, id] of a new item. */
export type NewMenuItem = [ResourceId, string];
/** [handle, id, kind] of an item in a listing. */
export type MenuItemEntry = [ResourceId, string, MenuItemKind];

/** Arguments of `plugin:updater|check`; all optional. See docs/updater.md. */
export interface UpdateCheckArgs {
  /** [name, value] pairs; a later pair replaces an earlier one of the same name. */
  headers?: [string, string][] | null;
  /** Milliseconds for each endpoint request as a whole. */
  timeout?: number | null;
  proxy?: string | null;
  target?: string | null;
  allowDowngrades?: boolean | null;
}

/** A release newer than the running program; `rid` holds its pending update. */
export interface UpdateCheckResult {
  rid: ResourceId;
  currentVersion: string;
  version: string;
  /** RFC 3339, with the manifest's offset. */
  date: string | null;
  body: string | null;
  /** The manifest as received, object members in ascending key order. */
  rawJson: unknown;
}

/** Arguments and results of the window-shell service commands. */
export interface ShellServiceCommands {
  'plugin:dialog|save': { args: SaveDialogOptions; result: string | null };

  'plugin:window|get_all_windows': { args: LabelArgs; result: string[] };
  'plugin:window|title': { args: LabelArgs; result: string };
  'plugin:window|theme': { args: LabelArgs; result: 'light' | 'dark' };
  'plugin:window|scale_factor': { args: LabelArgs; result: number };
  'plugin:window|inner_position': { args: LabelArgs; result: PhysicalPosition };
  'plugin:window|outer_position': { args: LabelArgs; result: PhysicalPosition };
  'plugin:window|inner_size': { args: LabelArgs; result: PhysicalSize };
  'plugin:window|outer_size': { args: LabelArgs; result: PhysicalSize };
  'plugin:window|is_fullscreen': { args: LabelArgs; result: boolean };
  'plugin:window|is_minimized': { args: LabelArgs; result: boolean };
  'plugin:window|is_maximized': { args: LabelArgs; result: boolean };
  'plugin:window|is_focused': { args: LabelArgs; result: boolean };
  'plugin:window|is_decorated': { args: LabelArgs; result: boolean };
  'plugin:window|is_resizable': { args: LabelArgs; result: boolean };
  'plugin:window|is_maximizable': { args: LabelArgs; result: boolean };
  'plugin:window|is_minimizable': { args: LabelArgs; result: boolean };
  'plugin:window|is_closable': { args: LabelArgs; result: boolean };
  'plugin:window|is_visible': { args: LabelArgs; result: boolean };
  'plugin:window|is_enabled': { args: LabelArgs; result: boolean };
  'plugin:window|is_always_on_top': { args: LabelArgs; result: boolean };
  'plugin:window|current_monitor': { args: LabelArgs; result: Monitor | null };
  'plugin:window|primary_monitor': { args: LabelArgs; result: Monitor | null };
  'plugin:window|available_monitors': { args: LabelArgs; result: Monitor[] };
  'plugin:window|monitor_from_point': { args: LabelArgs & PhysicalPosition; result: Monitor | null };
  'plugin:window|cursor_position': { args: LabelArgs; result: PhysicalPosition };
  'plugin:window|activity_name': { args: LabelArgs; result: null };
  'plugin:window|scene_identifier': { args: LabelArgs; result: null };
  'plugin:window|internal_toggle_maximize': { args: LabelArgs; result: null };

  'plugin:webview|get_all_webviews': { args: Record<string, never>; result: { label: string; windowLabel: string }[] };
  'plugin:webview|webview_position': { args: LabelArgs; result: PhysicalPosition };
  'plugin:webview|webview_size': { args: LabelArgs; result: PhysicalSize };
  'plugin:webview|internal_toggle_devtools': { args: LabelArgs; result: null };

  'plugin:menu|new': { args: NewMenuItemArgs; result: NewMenuItem };
  'plugin:menu|create_default': { args: Record<string, never>; result: NewMenuItem };
  'plugin:menu|append': { args: { rid: ResourceId; items: ResourceId[] }; result: null };
  'plugin:menu|prepend': { args: { rid: ResourceId; items: ResourceId[] }; result: null };
  'plugin:menu|insert': { args: { rid: ResourceId; items: ResourceId[]; position: number }; result: null };
  'plugin:menu|remove': { args: { rid: ResourceId; item: ResourceId }; result: null };
  'plugin:menu|remove_at': { args: { rid: ResourceId; position: number }; result: MenuItemEntry | null };
  'plugin:menu|items': { args: { rid: ResourceId }; result: MenuItemEntry[] };
  'plugin:menu|get': { args: { rid: ResourceId; id: string }; result: MenuItemEntry | null };
  /** `at` is a point in the web view, CSS pixels; by default the pointer. */
  'plugin:menu|popup': { args: { rid: ResourceId; at?: { x: number; y: number } }; result: null };
  'plugin:menu|text': { args: { rid: ResourceId }; result: string };
  'plugin:menu|set_text': { args: { rid: ResourceId; text: string }; result: null };
  'plugin:menu|is_enabled': { args: { rid: ResourceId }; result: boolean };
  'plugin:menu|set_enabled': { args: { rid: ResourceId; enabled: boolean }; result: null };
  'plugin:menu|is_checked': { args: { rid: ResourceId }; result: boolean };
  'plugin:menu|set_checked': { args: { rid: ResourceId; checked: boolean }; result: null };
  'plugin:menu|set_accelerator': { args: { rid: ResourceId; accelerator: Accelerator | null }; result: null };
  'plugin:menu|set_icon': { args: { rid: ResourceId; icon: MenuIcon | null }; result: null };
  'plugin:menu|set_as_app_menu': { args: { rid: ResourceId }; result: null };
  'plugin:menu|set_as_window_menu': { args: { rid: ResourceId; label?: string }; result: null };
  /** No meaning on Linux: succeed without effect. */
  'plugin:menu|set_as_windows_menu_for_nsapp': { args: Record<string, unknown>; result: null };
  'plugin:menu|set_as_help_menu_for_nsapp': { args: Record<string, unknown>; result: null };

  'plugin:image|new': { args: { rgba: string; width: number; height: number }; result: ResourceId };
  'plugin:image|from_bytes': { args: { bytes: string }; result: ResourceId };
  'plugin:image|from_path': { args: { path: string }; result: ResourceId };
  /** Base64 of the RGBA pixels. */
  'plugin:image|rgba': { args: { rid: ResourceId }; result: string };
  'plugin:image|size': { args: { rid: ResourceId }; result: PhysicalSize };

  'plugin:updater|check': { args: UpdateCheckArgs; result: UpdateCheckResult | null };
}

export interface LumenoteBridge {
  invoke<C extends keyof ShellServiceCommands>(
    command: C,
    args: ShellServiceCommands[C]['args'],
  ): Promise<ShellServiceCommands[C]['result']>;
}
