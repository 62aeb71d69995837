import type { AppView } from '../app/views';

export const triageViews: AppView[] = [];
