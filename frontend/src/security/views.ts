import type { AppView } from '../app/views';

export const securityViews: AppView[] = [];
