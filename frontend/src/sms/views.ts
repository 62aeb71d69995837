import type { AppView } from '../app/views';

export const smsViews: AppView[] = [];
