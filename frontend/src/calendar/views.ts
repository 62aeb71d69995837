import { h } from 'preact';
import type { AppView } from '../app/views';
import { lazyPart } from '../app/lazy';

const CalendarScreen = lazyPart(() => import('./CalendarScreen').then((m) => m.CalendarScreen));

export const calendarViews: AppView[] = [
  {
    id: 'calendar',
    label: 'calendar.nav',
    // A calendar page.
    icon: 'M7 2v3M17 2v3M3 8h18M5 4h14a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2z',
    render: (ctx) => h(CalendarScreen, { ctx }),
    // "Calendar" in the settings shows it and syncs it; off, neither.
    shown: (settings) => settings.enable_calendar,
  },
];
