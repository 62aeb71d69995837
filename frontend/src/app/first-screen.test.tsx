import { afterEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import type { Email, Folder } from '../api/types';
import { WebKitBridge } from '../bridge/webkit';
import { DEFAULT_SETTINGS } from '../settings/defaults';
import { listArgs, pageArgs, inboxSource, shieldFor } from '../mail/source';
import { App } from './App';
import { drawFirstScreen, firstScreen, takeFirstScreenOver } from './first-screen';
import { escapeHtml } from '../html-text';

const inbox: Folder = { id: 'f1', account_id: 'a1', name: 'Inbox', path: 'INBOX', special: 'Inbox', unread_count: 2, total_count: 2, parent_id: null, first_sync_limit: 2000 };
const otherInbox: Folder = { ...inbox, id: 'f2', account_id: 'a2' };
const mail = (i: number, over: Partial<Email> = {}): Email =>
  ({
    id: `e${i}`, account_id: 'a1', folder_id: 'f1', from: { name: `Sender ${i}`, email: `s${i}@x.example` },
    to: [], cc: [], subject: `Subject ${i}`, body_text: `Body ${i}`, body_html: null, date: '2024-03-01T08:05:09Z',
    attachments: [], flags: { seen: false, starred: false, answered: false, draft: false, deleted: false },
    body_fetched: true, snippet: `Snippet ${i}`, thread_id: null, ...over,
  }) as Email;
const hostile = '<script>alert("x")</script> & \'quoted\' "too" <img src=x onerror=alert(1)>';

interface Case {
  name: string;
  settings?: Record<string, unknown>;
  folders?: Folder[];
  rows: Email[];
  // Undefined: the size was not given.
  count?: number;
  density?: 'comfortable' | 'compact';
  height?: number;
  syncDelayMs?: number;
  // The stored health rows (get_account_health), when the shell gave them.
  health?: unknown[];
}

const ok = (value: unknown) => JSON.stringify({ ok: true, value });

// The page's window as the shell leaves it: the opening's answers, the inbox's page and size.
function shellWindow(c: Case) {
  const settings = { ...DEFAULT_SETTINGS, ...c.settings };
  const folders = c.folders ?? [inbox];
  const source = inboxSource(folders)!;
  const shield = shieldFor(source, settings.inbox_shield_enabled);
  const calls: unknown[] = [['list_emails', JSON.stringify(pageArgs(source, shield, 0, false)), ok(c.rows)]];
  if (c.count !== undefined) calls.push(['count_emails', JSON.stringify(listArgs(source, shield)), ok(c.count)]);
  if (c.health !== undefined) calls.push(['get_account_health', '{}', ok(c.health)]);
  return {
    __wrenfoldOpening: { load_settings: ok(settings), list_all_folders: ok(folders) },
    __wrenfoldOpeningCalls: calls,
    ...(c.syncDelayMs !== undefined ? { __wrenfoldStart: { syncDelayMs: c.syncDelayMs } } : {}),
    webkit: {
      messageHandlers: {
        invoke: { postMessage: () => new Promise<string>(() => undefined) },
        event: { postMessage: () => undefined },
      },
    },
  };
}

// A node as text, its attributes sorted, adjacent texts joined (the parser joins them; Preact
// may make two), empty ones left out.
function canonical(node: Node): string {
  if (node.nodeType === Node.TEXT_NODE) return JSON.stringify(node.textContent);
  const el = node as Element;
  const attrs = [...el.attributes].map((a) => `${a.name}=${JSON.stringify(a.value)}`).sort();
  const copy = el.cloneNode(true) as Element;
  copy.normalize();
  const kids = [...copy.childNodes].filter((n) => n.nodeType !== Node.TEXT_NODE || n.textContent !== '').map(canonical);
  return `<${el.namespaceURI === 'http://www.w3.org/2000/svg' ? 'svg:' : ''}${el.localName} ${attrs.join(' ')}>${kids.join('')}</>`;
}

const READY_AT = Date.parse('2026-01-05T09:00:00Z');

function appRendered(c: Case): HTMLElement {
  const root = document.createElement('div');
  document.body.appendChild(root);
  render(<App bridge={new WebKitBridge(shellWindow(c) as never)} readyAt={READY_AT} />, root);
  return root;
}

function written(c: Case): HTMLElement {
  const html = firstScreen({ win: shellWindow(c), height: c.height ?? window.innerHeight, density: c.density ?? 'comfortable', readyAt: READY_AT })?.html;
  if (html === undefined) throw new Error(`no first screen for ${c.name}`);
  const root = document.createElement('div');
  root.innerHTML = html;
  return root;
}

// What the app's first render has that the written screen leaves to it: the word that it is ready.
function withoutReady(root: HTMLElement): HTMLElement {
  const copy = root.cloneNode(true) as HTMLElement;
  copy.querySelector('.app')?.removeAttribute('data-ready');
  return copy;
}

const cases: Case[] = [
  { name: 'unread rows and their size, the shield on', rows: [mail(1), mail(2)], count: 2 },
  {
    name: 'read, starred, answered and attachment marks, the shield off',
    settings: { inbox_shield_enabled: false },
    rows: [
      mail(1, { flags: { seen: true, starred: true, answered: true, draft: false, deleted: false } }),
      mail(2, { attachments: [{ filename: 'a.pdf', mime_type: 'application/pdf', size: 10 }] as never }),
      mail(3, { bodystructure: 'multipart/mixed', subject: '', snippet: '', body_text: 'Only\n\nthe   body' } as never),
      mail(4, { from: { name: '', email: 'no-name@x.example' }, snippet: '', body_text: null, body_html: '<p>Html &amp; <b>body</b></p>' } as never),
    ],
    count: 4,
  },
  { name: 'the compact density', rows: [mail(1), mail(2, { snippet: '', body_text: null })], count: 2, density: 'compact' },
  { name: 'a larger font', settings: { font_size: 19 }, rows: [mail(1)], count: 1 },
  { name: 'mail text that looks like markup', rows: [mail(1, { subject: hostile, from: { name: hostile, email: 'e@x.example' }, snippet: hostile, id: `"><b>${hostile}` })], count: 1 },
  { name: 'two inboxes together', folders: [inbox, otherInbox], rows: [mail(1), mail(2)], count: 2 },
  { name: 'no size given', rows: [mail(1)] },
  { name: 'an empty inbox', rows: [], count: 0 },
  { name: 'more messages than the window holds', rows: Array.from({ length: 50 }, (_, i) => mail(i)), count: 12_345, height: 500 },
  { name: 'a size above the page given', rows: [mail(1), mail(2)], count: 30, height: 400 },
  {
    name: 'mail left on the server after the first sync, the shield off',
    settings: { inbox_shield_enabled: false },
    folders: [{ ...inbox, total_count: 5_000 }],
    rows: [mail(1), mail(2)],
    count: 1_714,
  },
  {
    name: 'mail left on the server by a first sync that kept 500',
    settings: { inbox_shield_enabled: false },
    folders: [{ ...inbox, total_count: 800, first_sync_limit: 500 }],
    rows: [mail(1), mail(2)],
    count: 500,
  },
  { name: 'the first sync announced', rows: [mail(1)], count: 1, syncDelayMs: 8000 },
  {
    name: 'an account that synced before: when its last sync ended',
    rows: [mail(1)], count: 1, syncDelayMs: 8000,
    health: [{ account_id: 'a1', state: 'Connected', last_successful_sync: '2026-01-05T08:40:00+00:00' }],
  },
  {
    name: 'two accounts, one never synced: the first sync announced',
    folders: [inbox, otherInbox], rows: [mail(1)], count: 1, syncDelayMs: 8000,
    health: [{ account_id: 'a1', state: 'Connected', last_successful_sync: '2026-01-05T08:40:00+00:00' }, { account_id: 'a2', state: 'Connected', last_successful_sync: null }],
  },
  { name: 'a dark theme and the first sync at the next interval', settings: { theme: 'Dark', sync_on_startup: false }, rows: [mail(1)], count: 1, syncDelayMs: 8000 },
  { name: 'names with direction controls', rows: [mail(1, { subject: 'Your \u202Eeciovni', from: { name: 'Bank \u202Eliame', email: 'e@x.example' } }), mail(2, { attachments: [{ filename: 'logo.png', mime_type: 'image/png', size_bytes: 10, content_id: 'logo@x' }] as never })], count: 2 },
];

afterEach(() => {
  render(null, document.body);
  document.body.innerHTML = '';
  window.localStorage.clear();
});

describe('the first screen written from the shell’s answers', () => {
  it.each(cases)('is what the app first renders: $name', (c) => {
    if (c.density) window.localStorage.setItem('wrenfold.list.density', c.density);
    const height = window.innerHeight;
    if (c.height) Object.defineProperty(window, 'innerHeight', { value: c.height, configurable: true });
    try {
      expect(canonical(written(c))).toBe(canonical(withoutReady(appRendered(c))));
    } finally {
      Object.defineProperty(window, 'innerHeight', { value: height, configurable: true });
    }
  });

  // "The first sync starts at" only while an account has had none; otherwise when the last ended.
  it('announces the first sync only before an account has had one', () => {
    const line = (name: string) => written(cases.find((k) => k.name === name)!).querySelector('.statusbar [role=status]')?.textContent;
    expect(line('an account that synced before: when its last sync ended')).toMatch(/^Last synced /);
    // What the line says of the first sync (its time, or that it is awaited once that passed).
    const first = line('the first sync announced');
    expect(first).toMatch(/^(The first sync starts at |Waiting for the first sync)/);
    expect(line('two accounts, one never synced: the first sync announced')).toBe(first);
  });

  it('says after the rows how much mail stays on the server, as the list does', () => {
    const c = cases.find((k) => k.name.startsWith('mail left on the server'))!;
    expect(written(c).querySelector('.list-end [role=note]')?.textContent).toMatch(/^3,286 older .*2,000/);
    // The limit is the one the folder's answer gives.
    const kept500 = cases.find((k) => k.name.endsWith('a first sync that kept 500'))!;
    expect(written(kept500).querySelector('.list-end [role=note]')?.textContent).toMatch(/^300 older .*newest 500;/);
  });

  it('puts text from mail in as text, never as markup', () => {
    const root = written(cases[4]!);
    expect(root.querySelector('script, img[src=x], b')).toBeNull();
    expect(root.querySelector('.subject')?.textContent).toBe(hostile);
    expect(root.querySelector('.from')?.textContent).toBe(hostile);
    expect(root.querySelector('[role=option]')?.getAttribute('data-email-id')).toBe(`"><b>${hostile}`);
    expect(escapeHtml(`<&>"'`)).toBe('&lt;&amp;&gt;&quot;&#39;');
  });

  it('is left to the app where it would be anything but the inbox’s rows', () => {
    const base = shellWindow(cases[0]!);
    const screen = (win: object) => firstScreen({ win, height: 700, density: 'comfortable', readyAt: READY_AT });
    expect(screen(base)).not.toBeNull();
    expect(screen(shellWindow({ ...cases[0]!, settings: { enable_thread_view: true } }))).toBeNull();
    expect(screen({ ...base, __wrenfoldOpeningCalls: [] })).toBeNull();
    expect(screen({ ...base, __wrenfoldOpening: { ...base.__wrenfoldOpening, load_settings: JSON.stringify({ ok: false, error: 'locked' }) } })).toBeNull();
    expect(screen({ ...base, __wrenfoldOpening: { ...base.__wrenfoldOpening, list_all_folders: ok([{ ...inbox, special: null }]) } })).toBeNull();
    // A page asked for with other arguments (another shield) is not this list's.
    expect(screen({ ...base, __wrenfoldOpening: { ...base.__wrenfoldOpening, load_settings: ok({ ...DEFAULT_SETTINGS, inbox_shield_enabled: false }) } })).toBeNull();
    // The answers stay in the page for the app to take.
    expect(base.__wrenfoldOpeningCalls).toHaveLength(2);
    expect(Object.keys(base.__wrenfoldOpening)).toEqual(['load_settings', 'list_all_folders']);
  });

  it('says it is known before it is written, and says nothing where the app is left to render', () => {
    // The page says it is ready (and the window is shown) on this word: never for a first screen
    // that is not written, and before the writing in the same task, so the show overlaps it.
    const root = document.createElement('div');
    const seen: string[] = [];
    const known = () => seen.push(root.innerHTML);
    const page = (win: object) => Object.assign(win, { innerHeight: 700, document, matchMedia: window.matchMedia });
    expect(drawFirstScreen(root, page({ ...shellWindow(cases[0]!), __wrenfoldOpeningCalls: [] }) as never, READY_AT, known)).toBe(false);
    expect(drawFirstScreen(root, page(shellWindow({ ...cases[0]!, settings: { enable_thread_view: true } })) as never, READY_AT, known)).toBe(false);
    expect(seen).toEqual([]);
    expect(drawFirstScreen(root, page(shellWindow(cases[0]!)) as never, READY_AT, known)).toBe(true);
    expect(seen).toEqual(['']);
    expect(root.querySelector('[role=option]')).not.toBeNull();
  });

  it('is taken over by the app’s first render node for node, inert until then', () => {
    const c = cases[1]!;
    const win = Object.assign(shellWindow(c), { innerHeight: window.innerHeight, document, matchMedia: window.matchMedia });
    const root = document.createElement('div');
    document.body.appendChild(root);
    expect(drawFirstScreen(root, win as never, READY_AT)).toBe(true);
    expect(root.hasAttribute('inert')).toBe(true);
    expect(document.documentElement.dataset.theme).toBe('light');
    const firstRow = root.querySelector('[role=option]');
    const search = root.querySelector('input[type=search]');
    takeFirstScreenOver(root);
    render(<App bridge={new WebKitBridge(win as never)} readyAt={READY_AT} />, root);
    expect(root.hasAttribute('inert')).toBe(false);
    expect(root.querySelector('[role=option]')).toBe(firstRow);
    expect(root.querySelector('input[type=search]')).toBe(search);
    expect(root.querySelector('.app')?.getAttribute('data-ready')).toBe('true');
    expect(canonical(root)).toBe(canonical(appRendered(c)));
  });
});
