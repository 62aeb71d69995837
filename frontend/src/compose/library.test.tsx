import { describe, expect, it, vi } from 'vitest';
import { configure, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { FakeBridge } from '../bridge/fake';
import type { EmailTemplate, Signature } from '../api/compose-commands';
import { signatureUpdate, templateRecord, templateFieldsOf } from './library';
import { LibraryScreen } from './LibraryScreen';
import { account } from '../mail/testing';

// Run beside the native suites in CI: waits are bounded, but not by a quiet machine's pace.
configure({ asyncUtilTimeout: 5000 });
vi.setConfig({ testTimeout: 30_000 });

const sig = (extra: Partial<Signature> = {}): Signature => ({ id: 's1', account_id: 'a1', name: 'Work', content_html: '<b>Ada</b> Lovelace', is_default: false, created_at: '2026-01-01T00:00:00+00:00', ...extra });
const tpl: EmailTemplate = { id: 't1', account_id: 'a1', name: 'Thanks', subject: 'Thank you', body_text: 'Hi', body_html: '<p>Hi</p>', language: 'en', created_at: '2026-01-01T00:00:00+00:00', updated_at: '2026-01-02T00:00:00+00:00' };

describe('what a signature edit sends', () => {
  it.each([
    { name: 'nothing changed (formatting kept)', after: { name: 'Work', text: 'Ada Lovelace' }, out: null },
    { name: 'only blanks around the name', after: { name: '  Work ', text: 'Ada Lovelace' }, out: null },
    { name: 'a new name only', after: { name: 'Office', text: 'Ada Lovelace' }, out: { id: 's1', name: 'Office' } },
    { name: 'new text, escaped', after: { name: 'Work', text: 'A <b>\nB' }, out: { id: 's1', contentHtml: '<div>A &lt;b&gt;</div><div>B</div>' } },
  ])('$name', ({ after, out }) => {
    expect(signatureUpdate(sig(), after)).toEqual(out);
  });
});

describe('the template record', () => {
  const now = new Date('2026-12-16T10:00:00Z');
  it('gives a new template a fresh id, both times now, and null for empty fields', () => {
    const r = templateRecord({ name: ' Hello ', accountId: '', subject: '', bodyText: 'Body', language: ' ' }, null, now, () => 'new-id');
    expect(r).toEqual({ id: 'new-id', account_id: null, name: 'Hello', subject: null, body_text: 'Body', body_html: null, language: null, created_at: now.toISOString(), updated_at: now.toISOString() });
  });
  it('keeps an edited template\'s id, creation time and HTML body', () => {
    const r = templateRecord({ ...templateFieldsOf(tpl), subject: 'Many thanks' }, tpl, now, () => 'unused');
    expect(r).toEqual({ ...tpl, subject: 'Many thanks', updated_at: now.toISOString() });
  });
});

describe('the signatures and templates screen', () => {
  function setup() {
    let sigs = [sig({ is_default: true }), sig({ id: 's2', name: 'Short', content_html: 'A.' })];
    const templates: EmailTemplate[] = [tpl];
    const bridge = new FakeBridge()
      .on('list_accounts', () => [account()])
      .on('list_signatures', () => sigs)
      .on('list_templates', () => templates)
      .on('set_default_signature', (a) => {
        sigs = sigs.map((s) => ({ ...s, is_default: s.id === a.signatureId }));
        const chosen = sigs.find((s) => s.is_default);
        if (!chosen) throw new Error('not found');
        return chosen;
      })
      .on('create_signature', (a) => {
        const s = sig({ id: 's3', name: String(a.name), content_html: String(a.contentHtml), is_default: Boolean(a.isDefault) });
        sigs = [...sigs, s];
        return s;
      })
      .on('delete_signature_entry', (a) => { sigs = sigs.filter((s) => s.id !== a.id); return null; })
      .on('create_template', (a) => { templates.push(a.template as EmailTemplate); return null; });
    const announced: string[] = [];
    render(<LibraryScreen bridge={bridge} announce={(t) => announced.push(t)} />);
    return { bridge, announced };
  }

  it('creates a signature for the chosen account, makes another the default, and deletes only after asking', async () => {
    const { bridge, announced } = setup();
    fireEvent.click(await screen.findByRole('button', { name: 'Use Short by default' }));
    await waitFor(() => expect(bridge.callsOf('set_default_signature')[0]?.args).toEqual({ accountId: 'a1', signatureId: 's2' }));
    expect(await screen.findByRole('button', { name: 'Use Work by default' })).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'New signature' }));
    const form = screen.getByRole('form', { name: 'New signature' });
    fireEvent.submit(form);
    expect(within(form).getByText('Enter a name.')).toBeTruthy();
    expect(bridge.callsOf('create_signature')).toHaveLength(0);
    fireEvent.input(within(form).getByLabelText('Name'), { target: { value: 'Home' } });
    fireEvent.input(within(form).getByLabelText('Signature'), { target: { value: 'Ada & co' } });
    fireEvent.submit(form);
    await waitFor(() => expect(bridge.callsOf('create_signature')[0]?.args).toEqual({ accountId: 'a1', name: 'Home', contentHtml: '<div>Ada &amp; co</div>', isDefault: false }));
    expect(announced).toContain('Home saved.');

    fireEvent.click(await screen.findByRole('button', { name: 'Delete Home' }));
    expect(bridge.callsOf('delete_signature_entry')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'Delete for good' }));
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Delete Home' })).toBeNull());
    expect(bridge.callsOf('delete_signature_entry')[0]?.args).toEqual({ id: 's3' });
  });

  it.each([
    ['a new one', 'New signature', 'New signature'],
    ['an edit', 'Edit Short', 'Edit Short'],
  ])('keeps no signature without text: %s', async (_name, button, formName) => {
    const { bridge } = setup();
    fireEvent.click(await screen.findByRole('button', { name: button }));
    const form = screen.getByRole('form', { name: formName });
    fireEvent.input(within(form).getByLabelText('Name'), { target: { value: 'Blank' } });
    fireEvent.input(within(form).getByLabelText('Signature'), { target: { value: ' \n ' } });
    fireEvent.submit(form);
    expect(within(form).getByText('Write the signature: an empty one is not kept.')).toBeTruthy();
    expect(within(form).getByLabelText('Signature').getAttribute('aria-invalid')).toBe('true');
    expect(bridge.callsOf('create_signature')).toHaveLength(0);
    expect(bridge.callsOf('update_signature_entry')).toHaveLength(0);
  });

  it('opens a new template\'s form above the long list, in view, with the focus in its name', async () => {
    // jsdom lays nothing out and has no scrollIntoView: record who asks to be shown.
    const scrolled: Element[] = [];
    const proto = Element.prototype as unknown as { scrollIntoView?: () => void };
    const had = proto.scrollIntoView;
    proto.scrollIntoView = function (this: Element) {
      scrolled.push(this);
    };
    try {
      setup();
      const button = await screen.findByRole('button', { name: 'New template' });
      await screen.findByRole('list', { name: 'Templates' });
      fireEvent.click(button);
      const form = screen.getByRole('form', { name: 'New template' });
      expect(document.activeElement).toBe(within(form).getByLabelText('Name'));
      expect(scrolled).toContain(form);
      // Under its button, before the templates already kept.
      const list = screen.getByRole('list', { name: 'Templates' });
      expect(form.compareDocumentPosition(list) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    } finally {
      proto.scrollIntoView = had;
    }
  });

  it('shows the back end\'s text when a template cannot be stored, and keeps the form', async () => {
    const { bridge } = setup();
    bridge.on('create_template', () => { throw new Error('UNIQUE constraint failed: templates.name'); });
    fireEvent.click(await screen.findByRole('button', { name: 'New template' }));
    const form = screen.getByRole('form', { name: 'New template' });
    fireEvent.input(within(form).getByLabelText('Name'), { target: { value: 'Thanks' } });
    fireEvent.submit(form);
    expect(await screen.findByText('UNIQUE constraint failed: templates.name')).toBeTruthy();
    expect(screen.getByRole('form', { name: 'New template' })).toBeTruthy();
    const sent = bridge.callsOf('create_template')[0]!.args.template as EmailTemplate;
    expect(sent.name).toBe('Thanks');
    expect(sent.id).toMatch(/^[0-9a-f-]{36}$/);
  });
});
