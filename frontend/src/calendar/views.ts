import type { AppView } from '../app/views';

export const calendarViews: AppView[] = [];
