// What the window shows first. The settings and the folders are asked for the moment the app is
// made, and the first page and the size of the inbox as soon as both have answered: before the
// first render's effects, the sidebar's and the other screens' calls, which the back end would
// otherwise answer first (it answers one call after another).
import type { Bridge } from '../bridge/bridge';
import { call, CommandName, Commands } from '../api/commands';
import type { AppSettings, Folder } from '../api/types';
import { ListSource, listArgs, pageArgs, shieldFor } from '../mail/source';
import { startSource } from './place';

// An early answer not taken by then is left alone: the list asks again for fresh rows.
const FRESH_MS = 10_000;

interface Early {
  answer: Promise<unknown>;
  at: number;
  // The value itself, when the shell put it into the page (so it can be had without waiting).
  given?: { value: unknown };
}

export class Opening {
  readonly settings: Promise<AppSettings | null>;
  readonly folders: Promise<Folder[]>;
  // The list to show (null: no account has an inbox yet), once the settings and folders are in.
  readonly source: Promise<ListSource | null>;
  // The same three at once, when the shell put the first answers into the page: the first render
  // can then be the inbox's, not a loading one followed by a second render in the same start.
  readonly answered: { settings: AppSettings | null; folders: Folder[]; source: ListSource | null } | null = null;
  private early = new Map<string, Early>();

  constructor(
    private readonly bridge: Bridge,
    private readonly now: () => number = () => Date.now(),
  ) {
    // Answers the shell asked for while the page was still starting: the inbox's first page is
    // then asked for at once, during the first render, instead of after a round trip.
    const settings = bridge.early?.('load_settings');
    const folders = bridge.early?.('list_all_folders');
    if (settings?.ok && folders?.ok) {
      const answered = {
        settings: settings.value as AppSettings | null,
        folders: folders.value as Folder[],
        source: this.open(settings.value as AppSettings | null, folders.value as Folder[]),
      };
      this.answered = answered;
      this.settings = Promise.resolve(answered.settings);
      this.folders = Promise.resolve(answered.folders);
      this.source = Promise.resolve(answered.source);
      return;
    }
    this.settings = call(bridge, 'load_settings', {}).then(
      (s) => s,
      () => null,
    );
    this.folders = call(bridge, 'list_all_folders', {});
    this.source = Promise.all([this.settings, this.folders]).then(
      ([s, f]) => this.open(s, f),
      () => null,
    );
  }

  // The list to show (the one the window showed last, else the inbox), its first page and its
  // size asked for.
  private open(settings: AppSettings | null, folders: Folder[]): ListSource | null {
    performance.mark?.('wrenfold:opening-answered');
    const source = startSource(folders);
    if (source) {
      const shield = shieldFor(source, settings?.inbox_shield_enabled ?? true);
      this.start('list_emails', pageArgs(source, shield, 0, false));
      this.start('count_emails', listArgs(source, shield));
      // The status line's: when the accounts last synced.
      this.start('get_account_health', {});
    }
    return source;
  }

  private start<K extends CommandName>(command: K, args: Commands[K]['args']): void {
    // Asked by the shell with the same arguments, before this script ran: already answered.
    const given = this.bridge.earlyCall?.(command, args as Record<string, unknown>);
    const answer = given ? Promise.resolve(given.value as Commands[K]['result']) : call(this.bridge, command, args);
    // Nobody may take it; its failure is the taker's to report.
    answer.catch(() => undefined);
    this.early.set(key(command, args), { answer, at: this.now(), ...(given ? { given: { value: given.value } } : {}) });
  }

  // The answer of the same call, at once, when the shell put it into the page and it is fresh;
  // taken once (the caller then asks for nothing). The list's first render shows its rows so.
  given<K extends CommandName>(command: K, args: Commands[K]['args']): { value: Commands[K]['result'] } | undefined {
    const k = key(command, args);
    const e = this.early.get(k);
    if (!e?.given || this.now() - e.at > FRESH_MS) return undefined;
    this.early.delete(k);
    return e.given as { value: Commands[K]['result'] };
  }

  // The answer of the same call made at start, once and while it is fresh; otherwise the call
  // made now. `early` says which, so the caller knows the rows may predate its own changes.
  call<K extends CommandName>(command: K, args: Commands[K]['args']): { answer: Promise<Commands[K]['result']>; early: boolean } {
    const k = key(command, args);
    const e = this.early.get(k);
    if (e) {
      this.early.delete(k);
      if (this.now() - e.at <= FRESH_MS) return { answer: e.answer as Promise<Commands[K]['result']>, early: true };
    }
    return { answer: call(this.bridge, command, args), early: false };
  }
}

function key(command: string, args: unknown): string {
  return `${command}\u0000${JSON.stringify(args)}`;
}
