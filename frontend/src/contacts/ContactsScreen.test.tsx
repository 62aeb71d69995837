import { describe, expect, it } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { FakeBridge } from '../bridge/fake';
import { ACCOUNT, context } from '../triage/testing';
import { ContactsScreen } from './ContactsScreen';
import type { Contact } from '../api/contacts-commands';

const ada: Contact = { id: 'c1', name: 'Ada', email: 'ada@x.example', avatar_url: null, priority: 'Normal', phone: null, company: null, notes: null, vcard_uid: null, updated_at: null };
const bob = { ...ada, id: 'c2', name: 'Bob', email: 'bob@y.example' };

function bridge() {
  return new FakeBridge()
    .on('list_accounts', () => [ACCOUNT])
    .on('search_contacts', (a) => [ada, bob].filter((c) => (c.name ?? '').toLowerCase().includes(a.query.toLowerCase())))
    .on('resolve_avatars_batch', (a) => a.senders.map(() => ({ email: '', source: 'Generated' as const, image_data: null, mime_type: '' })))
    .on('get_contact_email_history', () => [{ id: 'e9', subject: 'Lunch', date: '2026-03-01 12:00:00', from_address: '{"name":"Ada","email":"ada@x.example"}', snippet: '' }])
    .on('list_contact_groups', () => [
      { id: 'g1', account_id: ACCOUNT.id, name: 'Friends', member_count: 2, created_at: '' },
      { id: 'g2', account_id: ACCOUNT.id, name: 'Work, old', member_count: 1, created_at: '' },
    ])
    // The account's export names each card's groups, as the back end writes it (escaped, folded).
    .on('export_contacts_vcard', () =>
      'BEGIN:VCARD\r\nVERSION:4.0\r\nUID:c1\r\nFN:Ada\r\nEMAIL:Ada@x.example\r\nCATEGORIES:Friends,Work\\, o\r\n ld\r\nEND:VCARD\r\n' +
        'BEGIN:VCARD\r\nVERSION:4.0\r\nUID:c2\r\nFN:Bob\r\nEMAIL:bob@y.example\r\nCATEGORIES:Friends\r\nEND:VCARD\r\n');
}

// Whole screens in jsdom: slow on a loaded machine, so a longer bound than the default.
describe('contacts screen', { timeout: 15_000 }, () => {
  it('edits only the changed fields and shows the mail history', async () => {
    const b = bridge()
      .on('update_contact', (a) => ({ ...ada, phone: a.update.phone ?? null }))
      .on('resolve_avatar', (a) => ({ email: a.email, source: 'Gravatar' as const, image_data: 'iVBORw0KGgo=', mime_type: 'image/png' }));
    const { ctx, opened } = context(b);
    render(<ContactsScreen ctx={ctx} />);
    fireEvent.click(await screen.findByText('Ada'));
    // The card resolves its own picture; the list rows got only generated avatars.
    await waitFor(() => expect(document.querySelector('.con-card-head img')?.getAttribute('src')).toBe('data:image/png;base64,iVBORw0KGgo='));
    expect(b.callsOf('resolve_avatar')[0]!.args).toEqual({ email: 'ada@x.example', displayName: 'Ada' });
    expect(document.querySelectorAll('.con-list img')).toHaveLength(0);
    fireEvent.input(screen.getByLabelText('Phone'), { target: { value: '+48 600' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(b.callsOf('update_contact')).toHaveLength(1));
    expect(b.callsOf('update_contact')[0]!.args).toEqual({ id: 'c1', update: { phone: '+48 600' } });
    fireEvent.click(await screen.findByText('Lunch'));
    expect(opened).toEqual(['e9']);
    expect(b.callsOf('search_contacts')[0]!.args).toEqual({ query: '', limit: 500 });
  });

  it('reads the contact afresh when its card opens, without overwriting what the user typed', async () => {
    type Row = Omit<typeof ada, 'company' | 'phone'> & { company: string | null; phone: string | null };
    const fresh: Row = { ...ada, company: 'Analytical Engines', phone: '+44 20' };
    let answer!: (c: Row) => void;
    const b = bridge().on('get_contact', () => new Promise((resolve) => (answer = resolve)));
    const { ctx } = context(b);
    render(<ContactsScreen ctx={ctx} />);
    fireEvent.click(await screen.findByText('Ada'));
    await waitFor(() => expect(b.callsOf('get_contact')[0]?.args).toEqual({ id: 'c1' }));
    fireEvent.input(screen.getByLabelText('Phone'), { target: { value: '+48 600' } });
    answer(fresh);
    // The typed phone stays; the fresh contact is what a save compares with.
    await waitFor(() => expect(b.callsOf('get_contact')).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 20));
    expect((screen.getByLabelText('Phone') as HTMLInputElement).value).toBe('+48 600');

    // Untouched, the card shows what the store holds now.
    fireEvent.click(await screen.findByText('Bob'));
    await waitFor(() => expect(b.callsOf('get_contact')).toHaveLength(2));
    answer({ ...bob, company: 'Babbage & Co' });
    await waitFor(() => expect((screen.getByLabelText('Company') as HTMLInputElement).value).toBe('Babbage & Co'));
  });

  it('imports a vCard chosen in the system dialog and says what happened', async () => {
    const b = bridge()
      .on('plugin:dialog|open', () => '/home/ada/people.vcf')
      .on('read_file_text', () => 'BEGIN:VCARD\r\nEND:VCARD\r\n')
      .on('import_contacts_vcard', () => ({ inserted: 1, updated: 0, skipped: 2, errors: ['line 9: no EMAIL'] }));
    const { ctx } = context(b);
    render(<ContactsScreen ctx={ctx} />);
    await screen.findByText('Ada');
    fireEvent.click(screen.getByRole('button', { name: 'Import vCard…' }));
    expect(await screen.findByText('1 added, 0 updated, 2 skipped. Problems: line 9: no EMAIL')).toBeTruthy();
    expect(b.callsOf('read_file_text')[0]!.args).toEqual({ path: '/home/ada/people.vcf' });
    expect(b.callsOf('import_contacts_vcard')[0]!.args).toEqual({ accountId: ACCOUNT.id, vcfContent: 'BEGIN:VCARD\r\nEND:VCARD\r\n' });
  });

  it('sends nothing when the save dialog is cancelled, and exports to the chosen file', async () => {
    let answer: string | null = null;
    const b = bridge()
      .on('plugin:dialog|save', () => answer)
      .on('export_contacts_vcard', () => 'BEGIN:VCARD')
      .on('write_file_text', () => null);
    const { ctx } = context(b);
    render(<ContactsScreen ctx={ctx} />);
    await screen.findByText('Ada');
    // The screen reads the groups' members from an export of its own as it opens.
    await waitFor(() => expect(b.callsOf('export_contacts_vcard').length).toBeGreaterThan(0));
    const before = b.callsOf('export_contacts_vcard').length;
    fireEvent.click(screen.getByRole('button', { name: 'Export vCard…' }));
    await waitFor(() => expect(b.callsOf('plugin:dialog|save')).toHaveLength(1));
    expect(b.callsOf('export_contacts_vcard')).toHaveLength(before);
    expect(b.callsOf('write_file_text')).toHaveLength(0);
    answer = '/tmp/out.vcf';
    fireEvent.click(screen.getByRole('button', { name: 'Export vCard…' }));
    expect(await screen.findByText('The contacts were saved to /tmp/out.vcf.')).toBeTruthy();
    expect(b.callsOf('write_file_text')[0]!.args).toEqual({ path: '/tmp/out.vcf', content: 'BEGIN:VCARD' });
  });

  it('shows a contact\u2019s groups, joins and leaves them at once and back when the back end refuses', async () => {
    const b = bridge()
      .on('remove_from_group', () => null)
      .on('add_to_group', () => {
        throw new Error('storage: FOREIGN KEY constraint failed');
      });
    const { ctx } = context(b);
    render(<ContactsScreen ctx={ctx} />);
    fireEvent.click(await screen.findByText('Ada'));
    // Ada is in both groups (her export's categories, one with an escaped comma).
    const chips = () => [...document.querySelectorAll('.con-chip span')].map((e) => e.textContent);
    await waitFor(() => expect(chips()).toEqual(['Friends', 'Work, old']));
    fireEvent.click(screen.getByRole('button', { name: 'Remove this contact from Work, old' }));
    await waitFor(() => expect(b.callsOf('remove_from_group')[0]?.args).toEqual({ groupId: 'g2', contactId: 'c1' }));
    expect(chips()).toEqual(['Friends']);
    expect(screen.getByRole('button', { name: /^Work, old/ }).textContent).toContain('0 members');

    // Joining shows at once, and goes back with the refusal in its own words.
    fireEvent.click(screen.getByRole('button', { name: 'Add this contact to Work, old' }));
    expect(chips()).toEqual(['Friends', 'Work, old']);
    expect(screen.getByRole('button', { name: /^Work, old/ }).textContent).toContain('1 member');
    expect(await screen.findByText('storage: FOREIGN KEY constraint failed')).toBeTruthy();
    expect(chips()).toEqual(['Friends']);
    expect(screen.getByRole('button', { name: /^Work, old/ }).textContent).toContain('0 members');
  });

  it('makes groups on the screen and shows a group\u2019s members', async () => {
    const b = bridge().on('create_contact_group', (a) => ({ id: 'g3', account_id: a.accountId, name: a.name, member_count: 0, created_at: '' }));
    const { ctx } = context(b);
    render(<ContactsScreen ctx={ctx} />);
    await screen.findByText('Bob');
    fireEvent.click(screen.getByRole('button', { name: 'Create group' }));
    expect(await screen.findByText('Name the group.')).toBeTruthy();
    expect(b.callsOf('create_contact_group')).toHaveLength(0);
    fireEvent.input(screen.getByLabelText('New group'), { target: { value: ' Family ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create group' }));
    await screen.findByRole('button', { name: /^Family/ });
    expect(b.callsOf('create_contact_group')[0]!.args).toEqual({ accountId: ACCOUNT.id, name: 'Family' });
    // A group is a filter of the list: Work, old holds Ada alone.
    await waitFor(() => expect(b.callsOf('export_contacts_vcard').length).toBeGreaterThan(0));
    fireEvent.click(screen.getByRole('button', { name: /^Work, old/ }));
    await waitFor(() => expect(screen.queryByText('Bob')).toBeNull());
    expect(screen.getByRole('listbox', { name: 'Contacts in Work, old' }).textContent).toContain('Ada');
    fireEvent.click(screen.getByRole('button', { name: /^Family/ }));
    expect(await screen.findByText('Nobody is in Family yet.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'All contacts' }));
    expect(await screen.findByText('Bob')).toBeTruthy();
  });

  it('opens the contact just added though the list shown does not hold it', async () => {
    const cy = { ...ada, id: 'c3', name: 'Zed', email: 'zed@z.example' };
    let stored = [ada, bob];
    const b = bridge()
      // A full address book: the first page of names stops before Zed.
      .on('search_contacts', (a) => (a.query === '' ? [ada, bob] : stored.filter((c) => c.email === String(a.query))))
      .on('import_contacts_vcard', () => {
        stored = [...stored, cy];
        return { inserted: 1, updated: 0, skipped: 0, errors: [] };
      });
    const { ctx } = context(b);
    render(<ContactsScreen ctx={ctx} />);
    await screen.findByText('Bob');
    fireEvent.click(screen.getByRole('button', { name: 'New contact' }));
    fireEvent.input(await screen.findByLabelText('E-mail address'), { target: { value: 'zed@z.example' } });
    fireEvent.input(screen.getByLabelText('Name'), { target: { value: 'Zed' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add contact' }));
    expect(await screen.findByRole('heading', { name: 'Zed' })).toBeTruthy();
  });

  it('says that no contact matched a search inside a group, and draws one face in the list and the card', async () => {
    const b = bridge().on('resolve_avatar', (a) => ({ email: a.email, source: 'Generated' as const, image_data: null, mime_type: '' }));
    const { ctx } = context(b);
    render(<ContactsScreen ctx={ctx} />);
    await screen.findByText('Bob');
    await waitFor(() => expect(b.callsOf('export_contacts_vcard').length).toBeGreaterThan(0));
    fireEvent.click(screen.getByRole('button', { name: /^Friends/ }));
    fireEvent.input(screen.getByRole('searchbox', { name: 'Search contacts' }), { target: { value: 'nobody' } });
    expect(await screen.findByText('No contact matches.')).toBeTruthy();
    expect(screen.queryByText(/Nobody is in Friends/)).toBeNull();

    fireEvent.input(screen.getByRole('searchbox', { name: 'Search contacts' }), { target: { value: '' } });
    fireEvent.click(await screen.findByText('Ada'));
    await waitFor(() => expect(document.querySelector('.con-card-head .avatar')).not.toBeNull());
    const face = (el: Element | null) => [(el as HTMLElement).style.background, el!.textContent];
    expect(face(document.querySelector('.con-card-head .avatar'))).toEqual(face(document.querySelector('.con-list .avatar')));
  });

  it('adds a new contact as a card of its own, and opens one already kept instead', async () => {
    let stored = [ada, bob];
    const b = bridge()
      .on('search_contacts', (a) => stored.filter((c) => `${c.name} ${c.email}`.toLowerCase().includes(String(a.query).toLowerCase())))
      .on('import_contacts_vcard', (a) => {
        stored = [...stored, { ...ada, id: 'c3', name: 'Cy; Young', email: 'cy@z.example' }];
        return { inserted: 1, updated: 0, skipped: 0, errors: [], text: a.vcfContent };
      });
    const { ctx, said } = context(b);
    render(<ContactsScreen ctx={ctx} />);
    await screen.findByText('Bob');
    fireEvent.click(screen.getByRole('button', { name: 'New contact' }));
    // The form opens with the focus in its first field.
    await waitFor(() => expect(document.activeElement?.id).toBe('con-new-name'));
    fireEvent.click(screen.getByRole('button', { name: 'Add contact' }));
    expect(await screen.findByText(/Enter an e-mail address/)).toBeTruthy();
    fireEvent.input(screen.getByLabelText('Name'), { target: { value: 'Cy; Young' } });
    fireEvent.input(screen.getByLabelText('E-mail address'), { target: { value: 'Cy@Z.example' } });
    fireEvent.input(screen.getByLabelText('Notes'), { target: { value: 'Met at the fair,\nthen again' } });
    fireEvent.click(screen.getByRole('checkbox', { name: 'Work, old' }));
    fireEvent.click(screen.getByRole('button', { name: 'Add contact' }));
    await waitFor(() => expect(b.callsOf('import_contacts_vcard')).toHaveLength(1));
    expect(b.callsOf('import_contacts_vcard')[0]!.args).toEqual({
      accountId: ACCOUNT.id,
      vcfContent:
        'BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Cy\\; Young\r\nEMAIL:cy@z.example\r\nNOTE:Met at the fair\\,\\nthen again\r\nCATEGORIES:Work\\, old\r\nEND:VCARD\r\n',
    });
    // The new contact is open, and said.
    expect(await screen.findByRole('heading', { name: 'Cy; Young' })).toBeTruthy();
    expect(said).toContain('Cy; Young was added to your contacts.');

    // An address already kept is not written over: its contact opens.
    fireEvent.click(screen.getByRole('button', { name: 'New contact' }));
    fireEvent.input(await screen.findByLabelText('E-mail address'), { target: { value: 'BOB@y.example' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add contact' }));
    expect(await screen.findByRole('heading', { name: 'Bob' })).toBeTruthy();
    expect(screen.getByText('Bob is already in your contacts.')).toBeTruthy();
    expect(b.callsOf('import_contacts_vcard')).toHaveLength(1);
  });
});
