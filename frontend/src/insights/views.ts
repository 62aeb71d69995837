import { h } from 'preact';
import type { AppView } from '../app/views';
import { lazyPart } from '../app/lazy';

const StatsScreen = lazyPart(() => import('./StatsScreen').then((m) => m.StatsScreen));
const LogsScreen = lazyPart(() => import('./LogsScreen').then((m) => m.LogsScreen));
const UpdatesScreen = lazyPart(() => import('./UpdatesScreen').then((m) => m.UpdatesScreen));

export const insightsViews: AppView[] = [
  {
    id: 'stats',
    label: 'insights.nav.stats',
    icon: 'M4 20V10h3v10H4zm6 0V4h3v16h-3zm6 0v-7h3v7h-3z',
    render: (ctx) => h(StatsScreen, { bridge: ctx.bridge, openEmail: ctx.openEmail }),
  },
  {
    id: 'logs',
    label: 'insights.nav.logs',
    icon: 'M5 4h14v2H5V4zm0 5h14v2H5V9zm0 5h9v2H5v-2zm0 5h12v2H5v-2z',
    render: (ctx) => h(LogsScreen, { bridge: ctx.bridge, retentionDays: ctx.settings.log_retention_days, announce: ctx.announce }),
  },
  {
    id: 'updates',
    label: 'insights.nav.updates',
    icon: 'M12 4a8 8 0 1 0 8 8h-2a6 6 0 1 1-1.76-4.24L14 10h6V4l-2.35 2.35A7.96 7.96 0 0 0 12 4z',
    render: (ctx) => h(UpdatesScreen, { bridge: ctx.bridge, autoCheck: ctx.settings.auto_check_updates, announce: ctx.announce }),
  },
];
