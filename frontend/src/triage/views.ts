import { h } from 'preact';
import type { AppView } from '../app/views';
import { lazyPart } from '../app/lazy';

const TriageScreen = lazyPart(() => import('./TriageScreen').then((m) => m.TriageScreen));

export const triageViews: AppView[] = [
  {
    id: 'triage',
    label: 'triage.nav',
    // A funnel.
    icon: 'M3 5h18l-7 8v6l-4 2v-8z',
    render: (ctx) => h(TriageScreen, { ctx }),
  },
];
