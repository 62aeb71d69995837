import type { AppView } from '../app/views';

export const aiViews: AppView[] = [];
