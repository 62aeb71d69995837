import { h } from 'preact';
import type { AppView } from '../app/views';
import { lazyPart } from '../app/lazy';

const ScheduledScreen = lazyPart(() => import('./ScheduledScreen').then((m) => m.ScheduledScreen));
const ReceiptsScreen = lazyPart(() => import('./tracking').then((m) => m.ReceiptsScreen));
const LibraryScreen = lazyPart(() => import('./LibraryScreen').then((m) => m.LibraryScreen));

export const composeViews: AppView[] = [
  {
    id: 'scheduled',
    label: 'scheduled.title',
    // A clock face.
    icon: 'M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm0 2a8 8 0 1 1 0 16 8 8 0 0 1 0-16zm-1 3v6l5 3 1-1.7-4-2.4V7h-2z',
    render: (ctx) => h(ScheduledScreen, { bridge: ctx.bridge, announce: ctx.announce }),
  },
  {
    id: 'receipts',
    label: 'receipts.title',
    // An open envelope with a tick.
    icon: 'M4 8l8 5 8-5v10H4V8zm8-6l8 5-8 5-8-5 8-5zm-1.5 3.6L9 7.1 8 8.1l2.5 2.5 5-5-1-1-4 4z',
    render: (ctx) => h(ReceiptsScreen, { bridge: ctx.bridge }),
  },
  {
    id: 'library',
    label: 'library.title',
    // A pen over a page.
    icon: 'M5 3h9l5 5v4h-2V9h-4V5H7v14h5v2H5V3zm14.3 9.3l1.4 1.4-6.3 6.3H13v-1.4l6.3-6.3z',
    render: (ctx) => h(LibraryScreen, { bridge: ctx.bridge, announce: ctx.announce }),
  },
];
