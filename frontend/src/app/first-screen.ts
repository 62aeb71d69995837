// The window's first screen written as markup from the answers the shell put into the page (the
// settings, the folders, the inbox's first page and its size), before the app's own first render.
// The engine builds it natively and paints it in the first frame; the app's first render then runs
// after that frame and takes the same nodes over (Preact's render reuses the nodes it finds in the
// root, setting what differs and removing what it does not render), so nothing on the screen
// changes. Until then the screen is inert: no key or click reaches it before it has its handlers.
//
// Every text comes from the same functions the components use; only the markup is written here,
// and first-screen.test.tsx holds it to what the components render for the same answers. Where the
// first screen is anything but the inbox's list with its rows, nothing is written and the app
// renders as before.
import type { AccountHealth, AppSettings, Email, Folder } from '../api/types';
import { decodeAnswer } from '../bridge/webkit';
import { canonicalJson } from '../bridge/bridge';
import { DEFAULT_SETTINGS } from '../settings/defaults';
import { firstText as t } from '../first-strings';
import { shortDate } from '../dates';
import { PAGE_SIZE, listArgs, pageArgs, shieldFor } from '../mail/source';
import { startSource } from './place';
import { visibleRange } from '../mail/windowing';
import { countLine, listExtent, olderNote } from '../mail/list-extent';
import { DENSITIES, ListDensity, rowHeightFor } from '../mail/density';
import { remembered } from './remembered';
import { applyAppearance } from './theme';
import { showsAttachments } from '../mail/attachments';
import { previewOf } from '../mail/preview';
import { PastSyncs, knownAccounts, pastSyncs, waitingLine } from '../mail/waiting-line';
import { firstSyncAt } from './first-sync';
// Text from mail (subjects, names, previews) and every attribute value pass through it.
import { escapeHtml } from '../html-text';
import { isolatedHtml } from '../bidi';

// What the shell put into the page (see bridge/webkit.ts), read here without taking it: the app
// takes the same answers as it starts.
export interface OpeningWindow {
  __wrenfoldOpening?: Record<string, unknown>;
  __wrenfoldOpeningCalls?: unknown[];
  __wrenfoldStart?: { syncDelayMs?: unknown };
}

export interface FirstScreenInput {
  win: OpeningWindow;
  // The window's inner height, as the list's first render takes it.
  height: number;
  density: ListDensity;
  // The moment the page says it is ready (the first sync is due its delay after it).
  readyAt: number;
}

export interface FirstScreen {
  html: string;
  settings: AppSettings;
}

function given(win: OpeningWindow, command: string): unknown {
  const answers = win.__wrenfoldOpening;
  if (!answers || !Object.prototype.hasOwnProperty.call(answers, command)) return undefined;
  try {
    return decodeAnswer(command, answers[command]);
  } catch {
    return undefined;
  }
}

function givenCall(win: OpeningWindow, command: string, args: Record<string, unknown>): unknown {
  const calls = win.__wrenfoldOpeningCalls;
  if (!Array.isArray(calls)) return undefined;
  const wanted = canonicalJson(args);
  for (const c of calls) {
    if (!Array.isArray(c) || c[0] !== command || typeof c[1] !== 'string') continue;
    try {
      if (canonicalJson(JSON.parse(c[1])) !== wanted) continue;
      return decodeAnswer(command, c[2]);
    } catch {
      return undefined;
    }
  }
  return undefined;
}

const CLIP_PATH = 'M16.5 6.5v10a4.5 4.5 0 0 1-9 0V5a3 3 0 0 1 6 0v10.5a1.5 1.5 0 0 1-3 0V6.5H9v9a3 3 0 0 0 6 0V5a4.5 4.5 0 0 0-9 0v11.5a6 6 0 0 0 12 0v-10z';

// MessageList's Marks, at the first render (no thread sizes are known yet).
function marks(e: Email): string {
  let out = '<span class="marks">';
  if (showsAttachments(e)) {
    const label = escapeHtml(t('mail.attachment'));
    out += `<svg class="mark clip" viewBox="0 0 24 24" role="img" aria-label="${label}"><title>${label}</title><path d="${CLIP_PATH}"></path></svg>`;
  }
  if (e.flags.answered) out += `<span class="mark" title="${escapeHtml(t('mail.answered'))}" aria-label="${escapeHtml(t('mail.answered'))}">↩</span>`;
  if (e.flags.starred) out += `<span class="mark star" title="${escapeHtml(t('mail.starred'))}" aria-label="${escapeHtml(t('mail.starred'))}">★</span>`;
  const date = typeof e.date === 'string' ? ` datetime="${escapeHtml(e.date)}"` : '';
  return `${out}<time${date}>${escapeHtml(shortDate(e.date))}</time></span>`;
}

// MessageList's Row.
function row(e: Email, compact: boolean): string {
  const from = isolatedHtml(e.from.name || e.from.email, t('text.bidiControl'));
  const subject = isolatedHtml(e.subject || t('mail.noSubject'), t('text.bidiControl'));
  const preview = previewOf(e);
  if (compact)
    return (
      `<span class="from">${from}</span><span class="line"><span class="subject">${subject}</span>` +
      `${preview ? `<span class="snippet"> — ${escapeHtml(preview)}</span>` : ''}</span>${marks(e)}`
    );
  return `<div class="row-top"><span class="from">${from}</span>${marks(e)}</div><div class="subject">${subject}</div><div class="snippet">${escapeHtml(preview)}</div>`;
}

// What the first screen is written from, once it is known that there is one.
export interface FirstScreenPlan {
  settings: AppSettings;
  // The inbox's folder (none for the unified inbox), its first page and the rows the list says it
  // has (its size where given, else the page's).
  folder: Folder | null;
  page: Email[];
  count: number | undefined;
  shown: number;
  older: number;
  shield: boolean;
  rowHeight: number;
  compact: boolean;
  height: number;
  // When the first sync is due, and what the store says of the syncs before (the status line's
  // words).
  due: Date | null;
  past: PastSyncs;
}

// MessageList at its first render, given its first page (and maybe its size).
function messageList(plan: FirstScreenPlan): string {
  const { folder, page, count, shown, shield, rowHeight, compact, height } = plan;
  const title = escapeHtml(folder ? folder.name : t('sidebar.unified'));
  let body: string;
  if (shown === 0) body = count !== undefined ? `<p class="muted pad">${escapeHtml(t('list.empty'))}</p>` : '<p class="muted pad" aria-busy="true">…</p>';
  else {
    const range = visibleRange(0, height > 0 ? height : 640, rowHeight, shown, 0);
    let items = '';
    for (let d = range.first; d < range.last; d++) {
      const e = page[d];
      const cls = `row${d === 0 ? ' cursor' : ''}${e && !e.flags.seen ? ' unread' : ''}`;
      const id = e ? ` data-email-id="${escapeHtml(e.id)}"` : '';
      items +=
        `<div role="option" id="msg-${d}"${id} aria-selected="false" aria-posinset="${d + 1}" aria-setsize="${shown}" class="${cls}" ` +
        `style="top: ${d * rowHeight}px; height: ${rowHeight}px;" draggable="${e ? 'true' : 'false'}">${e ? row(e, compact) : '<div class="muted">…</div>'}</div>`;
    }
    body =
      `<div role="listbox" aria-multiselectable="true" aria-label="${title}" aria-keyshortcuts="Shift+F10" aria-activedescendant="msg-0" tabindex="0" ` +
      `class="${compact ? 'rows compact' : 'rows'}" style="height: ${shown * rowHeight}px;">${items}</div>`;
    // After the rows, what the list leaves out. At the first render only the mail left on the
    // server can be known (the shield's count is asked for later: planFirstScreen writes no first
    // screen where it would be shown).
    if (plan.older > 0 && folder) body += `<div class="list-end muted"><p role="note">${escapeHtml(olderNote(plan.older, folder))}</p></div>`;
  }
  const line = count === undefined ? '\u00a0' : countLine(shown, plan.older, shield);
  return (
    `<section class="message-list" aria-label="${escapeHtml(t('list.label'))}"><header class="list-head"><div class="list-title"><h2>${title}</h2>` +
    `<span class="muted list-count">${escapeHtml(line)}</span></div><button type="button" class="ghost small sort">${escapeHtml(t('mail.newestFirst'))}</button></header>` +
    `<div class="scroller">${body}</div></section>`
  );
}

// Whether there is a first screen to write, and what from: null where App's first render (with
// the accounts still being read) would be anything but the inbox's rows from the answers given.
// Cheap beside the writing: the page can say it is ready once it knows.
export function planFirstScreen(input: FirstScreenInput): FirstScreenPlan | null {
  const { win } = input;
  const rawSettings = given(win, 'load_settings');
  const folders = given(win, 'list_all_folders');
  if (rawSettings === undefined || !Array.isArray(folders)) return null;
  const settings = (rawSettings as AppSettings | null) ?? DEFAULT_SETTINGS;
  // The thread view hides rows of a conversation listed above: the list's own to work out.
  if (settings.enable_thread_view) return null;
  // The list the window starts on; one that is not the inbox has no answers given for it.
  const source = startSource(folders as Folder[]);
  if (!source) return null;
  const shield = shieldFor(source, settings.inbox_shield_enabled);
  const rows = givenCall(win, 'list_emails', pageArgs(source, shield, 0, false));
  if (!Array.isArray(rows)) return null;
  const givenCount = givenCall(win, 'count_emails', listArgs(source, shield));
  const count = typeof givenCount === 'number' ? givenCount : undefined;
  const folder = source.kind === 'folder' ? (folders as Folder[]).find((f) => f.id === source.folder.id) ?? source.folder : null;
  const page = (rows as Email[]).slice(0, PAGE_SIZE);
  const shown = count === undefined ? page.length : Math.max(0, count);
  const extent = count === undefined ? { older: 0, shielded: 0 } : listExtent(count, shield ? null : count, folder);
  // The note on what the shield keeps out needs its count, asked for after the first render.
  if (shown > 0 && extent.shielded > 0) return null;
  // As the bridge reads the shell's word on the first sync, with the accounts still being read.
  const delay = win.__wrenfoldStart?.syncDelayMs;
  const due = firstSyncAt(input.readyAt, typeof delay === 'number' && Number.isFinite(delay) && delay >= 0 ? delay : undefined, settings, { kind: 'loading' });
  const givenHealth = givenCall(win, 'get_account_health', {});
  const health = Array.isArray(givenHealth) ? (givenHealth as AccountHealth[]).filter((r) => typeof r?.account_id === 'string') : [];
  const past = pastSyncs(knownAccounts(null, folders as Folder[], health), health);
  return {
    settings, folder, page, count, shown, older: extent.older, shield,
    rowHeight: rowHeightFor(settings.font_size, input.density), compact: input.density === 'compact', height: input.height, due, past,
  };
}

// The first screen's markup, as App's first render writes it.
export function firstScreenHtml(plan: FirstScreenPlan): string {
  const list = messageList(plan);
  // No sync has said anything yet: the status line's first words (statusLine's last case).
  const status = waitingLine(plan.due, new Date(), plan.past);
  const search = escapeHtml(t('nav.search'));
  const html =
    '<div class="app"><header class="titlebar"><div class="brand" data-drag="true"><img src="/tray-icon.png" alt="" width="18" height="18">' +
    `<span>${escapeHtml(t('app.title'))}</span></div>` +
    `<button type="button" class="primary compose-button" aria-keyshortcuts="c">${escapeHtml(t('nav.compose'))}</button>` +
    `<div class="search-wrap"><form class="search" role="search"><input type="search" placeholder="${search}" aria-label="${search}" aria-keyshortcuts="/">` +
    `<button type="button" class="ghost small" aria-expanded="false" aria-controls="advanced-search">${escapeHtml(t('search.advanced'))}</button></form></div>` +
    `<div class="drag-space" data-drag="true"></div><button type="button" class="ghost" aria-pressed="false">${escapeHtml(t('nav.settings'))}</button>` +
    '<div class="window-controls">' +
    `<button type="button" class="wc" aria-label="${escapeHtml(t('window.minimize'))}"><svg viewBox="0 0 10 10" aria-hidden="true"><path d="M1 5h8"></path></svg></button>` +
    `<button type="button" class="wc" aria-label="${escapeHtml(t('window.maximize'))}"><svg viewBox="0 0 10 10" aria-hidden="true"><rect x="1.5" y="1.5" width="7" height="7"></rect></svg></button>` +
    `<button type="button" class="wc close" aria-label="${escapeHtml(t('window.close'))}"><svg viewBox="0 0 10 10" aria-hidden="true"><path d="M2 2l6 6M8 2l-6 6"></path></svg></button>` +
    '</div></header>' +
    `<div class="panes"><nav class="sidebar" aria-label="${escapeHtml(t('sidebar.label'))}"><p class="muted" aria-busy="true">…</p></nav>` +
    list +
    `<main class="reader" aria-label="${escapeHtml(t('reader.label'))}"><p class="muted pad center">${escapeHtml(t('reader.pick'))}</p></main></div>` +
    `<footer class="statusbar"><span role="status" aria-live="polite">${escapeHtml(status)}</span>` +
    `<button type="button" class="link-button">${escapeHtml(t('status.syncNow'))}</button>` +
    `<button type="button" class="link-button" aria-expanded="false" aria-controls="queue-panel">${escapeHtml(t('status.queueShow'))}</button>` +
    '<span role="status" aria-live="polite" class="announce"></span></footer></div>';
  return html;
}

// The whole first screen, or null where there is none (planFirstScreen).
export function firstScreen(input: FirstScreenInput): FirstScreen | null {
  const plan = planFirstScreen(input);
  return plan ? { html: firstScreenHtml(plan), settings: plan.settings } : null;
}

// Writes the first screen into the app's root, inert until the app takes it over, in the
// appearance the settings give (as the app's first render applies it); false when there is none.
// `known` is called, where there is one, before the writing: in the same task, so no frame can
// come between it and the written screen.
export function drawFirstScreen(root: HTMLElement, win: Window & OpeningWindow, readyAt: number, known?: () => void): boolean {
  const plan = planFirstScreen({ win, height: win.innerHeight, density: remembered('list.density', DENSITIES, 'comfortable'), readyAt });
  if (!plan) return false;
  known?.();
  applyAppearance(win.document.documentElement, plan.settings, win.matchMedia?.('(prefers-color-scheme: dark)')?.matches ?? false);
  root.setAttribute('inert', '');
  root.innerHTML = firstScreenHtml(plan);
  return true;
}

// The app takes the first screen over: its nodes take keys and clicks again.
export function takeFirstScreenOver(root: HTMLElement): void {
  root.removeAttribute('inert');
}
