import { describe, expect, it } from 'vitest';
import { FakeBridge } from '../bridge/fake';
import type { Email } from '../api/types';
import { OptimisticStore } from './optimistic';
import { ReadAhead } from './read-ahead';
import { deferred, mail } from './testing';

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('messages read ahead', () => {
  it('keeps a message whose body is stored, asked for once however often it is wanted', async () => {
    const bridge = new FakeBridge().on('get_email', (a) => mail(Number(String(a.emailId).slice(1))));
    const ahead = new ReadAhead(bridge, new OptimisticStore());
    ahead.read(['e1', 'e2']);
    ahead.read(['e2', 'e1']);
    await settle();
    ahead.read(['e1']);
    expect(ahead.peek('e1')?.email.subject).toBe('Subject 1');
    expect(ahead.peek('e2')?.email.subject).toBe('Subject 2');
    expect(bridge.callsOf('get_email').map((c) => c.args.emailId)).toEqual(['e1', 'e2']);
  });

  it.each<[string, (a: { emailId: string }) => Email]>([
    ['its body still on the server', (a) => mail(Number(a.emailId.slice(1)), { body_fetched: false, body_text: null })],
    ['the back end failing', () => { throw new Error('database is locked'); }],
  ])('keeps nothing for %s, and asks again the next time', async (_name, answer) => {
    const bridge = new FakeBridge().on('get_email', answer);
    const ahead = new ReadAhead(bridge, new OptimisticStore());
    ahead.read(['e3']);
    await settle();
    expect(ahead.peek('e3')).toBeUndefined();
    ahead.read(['e3']);
    expect(bridge.callsOf('get_email')).toHaveLength(2);
  });

  it('drops an answer overtaken by the reader\'s own or by the copy downloaded again', async () => {
    const late = { e1: deferred<Email>(), e2: deferred<Email>() };
    const bridge = new FakeBridge().on('get_email', (a) => late[a.emailId as 'e1' | 'e2'].promise);
    const store = new OptimisticStore();
    const ahead = new ReadAhead(bridge, store);
    ahead.read(['e1', 'e2']);
    ahead.keep('e1', { email: mail(1, { subject: 'As the reader read it' }), simplified: false, ticket: store.ticket() });
    ahead.forget('e2');
    late.e1.resolve(mail(1, { subject: 'Older' }));
    late.e2.resolve(mail(2, { subject: 'Before the download' }));
    await settle();
    expect(ahead.peek('e1')?.email.subject).toBe('As the reader read it');
    expect(ahead.peek('e2')).toBeUndefined();
  });

  it('keeps an HTML body as the back end bounds it for the frame, never as stored', async () => {
    const bridge = new FakeBridge()
      .on('get_email', () => mail(4, { body_html: '<table><tr><td>deep</td></tr></table>', body_text: 'deep' }))
      .on('shown_email_body', () => ({ body_html: '<p>flattened</p>', simplified: true, body_text: null }));
    const ahead = new ReadAhead(bridge, new OptimisticStore());
    ahead.read(['e4']);
    await settle();
    await settle();
    expect(ahead.peek('e4')?.email.body_html).toBe('<p>flattened</p>');
    expect(ahead.peek('e4')?.simplified).toBe(true);
    expect(bridge.callsOf('shown_email_body').map((c) => c.args.emailId)).toEqual(['e4']);
  });

  it('keeps the newest dozen, the oldest going first', async () => {
    const bridge = new FakeBridge().on('get_email', (a) => mail(Number(String(a.emailId).slice(1))));
    const ahead = new ReadAhead(bridge, new OptimisticStore());
    ahead.read(Array.from({ length: 14 }, (_, i) => `e${i + 1}`));
    await settle();
    ahead.keep('e3', { email: mail(3), simplified: false, ticket: 0 });
    ahead.read(['e15']);
    await settle();
    const kept = Array.from({ length: 15 }, (_, i) => `e${i + 1}`).filter((id) => ahead.peek(id));
    expect(kept).toEqual(['e3', ...Array.from({ length: 11 }, (_, i) => `e${i + 5}`)].sort((a, b) => Number(a.slice(1)) - Number(b.slice(1))));
  });
});
