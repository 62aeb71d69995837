import type { AppView } from './views';
import { composeViews } from '../compose/views';
import { triageViews } from '../triage/views';
import { contactsViews } from '../contacts/views';
import { calendarViews } from '../calendar/views';
import { securityViews } from '../security/views';
import { aiViews } from '../ai/views';
import { smsViews } from '../sms/views';
import { insightsViews } from '../insights/views';

export const APP_VIEWS: AppView[] = [
  ...composeViews,
  ...triageViews,
  ...contactsViews,
  ...calendarViews,
  ...securityViews,
  ...aiViews,
  ...smsViews,
  ...insightsViews,
];
