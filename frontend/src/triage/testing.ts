// Records and a view context for the tests of the triage, contacts and calendar screens.
import type { ViewContext } from '../app/views';
import type { Bridge } from '../bridge/bridge';
import { DEFAULT_SETTINGS } from '../settings/schema';
import type { Email } from '../api/types';
import { configure } from '@testing-library/preact';

// The screens' answers come from the fake at once; the wait bound only covers a loaded machine
// rendering them (each test file runs in its own module scope).
configure({ asyncUtilTimeout: 5000 });

export const ACCOUNT = { id: '11111111-1111-4111-8111-111111111111', name: 'Ada', email: 'ada@example.org', is_default: true };

export function mail(i: number, extra: Partial<Email> & Record<string, unknown> = {}): Email {
  return {
    id: `e${i}`,
    account_id: ACCOUNT.id,
    folder_id: 'f1',
    from: { name: `Sender ${i}`, email: `s${i}@news.example` },
    to: [],
    cc: [],
    subject: `Subject ${i}`,
    body_text: null,
    body_html: null,
    date: '2026-03-01T08:05:09Z',
    attachments: [],
    flags: { seen: false, starred: false, answered: false, draft: false, deleted: false },
    body_fetched: false,
    snippet: '',
    thread_id: null,
    ...extra,
  };
}

export function context(bridge: Bridge, over: Partial<ViewContext> = {}) {
  const said: string[] = [];
  const opened: string[] = [];
  const ctx: ViewContext = {
    bridge,
    settings: { ...DEFAULT_SETTINGS },
    saveSettings: async () => undefined,
    openEmail: (id) => opened.push(id),
    compose: () => undefined,
    announce: (text) => said.push(text),
    ...over,
  };
  return { ctx, said, opened };
}
