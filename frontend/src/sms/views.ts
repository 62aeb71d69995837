import { h } from 'preact';
import type { AppView } from '../app/views';
import { lazyPart } from '../app/lazy';

const SmsScreen = lazyPart(() => import('./SmsScreen').then((m) => m.SmsScreen));

export const smsViews: AppView[] = [
  {
    id: 'sms',
    label: 'sms.nav',
    icon: 'M4 4h16v12H7l-3 3V4zm3 4v2h10V8H7zm0 4v2h7v-2H7z',
    render: (ctx) => h(SmsScreen, { bridge: ctx.bridge, announce: ctx.announce }),
  },
];
