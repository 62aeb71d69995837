import { h } from 'preact';
import type { AppView } from '../app/views';
import { lazyPart } from '../app/lazy';

const SecurityScreen = lazyPart(() => import('./SecurityScreen').then((m) => m.SecurityScreen));

export const securityViews: AppView[] = [
  {
    id: 'security',
    label: 'security.nav',
    icon: 'M7 14a3 3 0 1 1 2.83-4H21v3h-2v3h-3v-3H9.83A3 3 0 0 1 7 14zm0-2a1 1 0 1 0 0-2 1 1 0 0 0 0 2z',
    render: (ctx) => h(SecurityScreen, { bridge: ctx.bridge, announce: ctx.announce }),
  },
];
