import type { AppView } from '../app/views';

export const contactsViews: AppView[] = [];
