import { h } from 'preact';
import type { AppView } from '../app/views';
import { lazyPart } from '../app/lazy';

const AiScreen = lazyPart(() => import('./AiScreen').then((m) => m.AiScreen));

export const aiViews: AppView[] = [
  {
    id: 'ai',
    label: 'ai.nav',
    icon: 'M12 2l2.1 5.9L20 10l-5.9 2.1L12 18l-2.1-5.9L4 10l5.9-2.1L12 2zm6 12l1 3 3 1-3 1-1 3-1-3-3-1 3-1 1-3z',
    render: (ctx) => h(AiScreen, { bridge: ctx.bridge, settings: ctx.settings, saveSettings: ctx.saveSettings, announce: ctx.announce }),
  },
];
