import { h } from 'preact';
import type { AppView } from '../app/views';
import { lazyPart } from '../app/lazy';

const ContactsScreen = lazyPart(() => import('./ContactsScreen').then((m) => m.ContactsScreen));

export const contactsViews: AppView[] = [
  {
    id: 'contacts',
    label: 'contacts.nav',
    // A person.
    icon: 'M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zm-8 8c0-3.3 3.6-6 8-6s8 2.7 8 6z',
    render: (ctx) => h(ContactsScreen, { ctx }),
  },
];
