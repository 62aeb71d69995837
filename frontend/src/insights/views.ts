import type { AppView } from '../app/views';

export const insightsViews: AppView[] = [];
