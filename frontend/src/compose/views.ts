import { h } from 'preact';
import type { AppView } from '../app/views';
import { ScheduledScreen } from './ScheduledScreen';

export const composeViews: AppView[] = [
  {
    id: 'scheduled',
    label: 'scheduled.title',
    // A clock face.
    icon: 'M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm0 2a8 8 0 1 1 0 16 8 8 0 0 1 0-16zm-1 3v6l5 3 1-1.7-4-2.4V7h-2z',
    render: (ctx) => h(ScheduledScreen, { bridge: ctx.bridge, announce: ctx.announce }),
  },
];
