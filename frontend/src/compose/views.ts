import type { AppView } from '../app/views';

export const composeViews: AppView[] = [];
