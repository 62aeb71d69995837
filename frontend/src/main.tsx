import { render } from 'preact';
// Every screen's styles are in the first style sheet, in the order the screens' modules used to
// bring them (later sheets win ties): a screen whose script is loaded later must not restyle what
// is already shown, nor be unstyled while its own sheet would load.
import './ai/ai.css';
import './compose/compose.css';
import './triage/triage.css';
import './contacts/contacts.css';
import './calendar/calendar.css';
import './security/security.css';
import './sms/sms.css';
import './insights/insights.css';
import { WebKitBridge } from './bridge/webkit';
import { App } from './app/App';
import { preloadLazyParts } from './app/lazy';
import { runAfterSecondFrame, holdFirstEffectsForTheFrame } from './app/first-frame';
import { drawFirstScreen, takeFirstScreenOver } from './app/first-screen';
import { answerKeepRequests } from './compose/keep';
import './styles.css';

// The start's moments, as User Timing marks (the tests and the start-up benchmark read them).
performance.mark('wrenfold:script');
const bridge = new WebKitBridge(window as never);
// Asked before the program ends, whether a composer is open or not.
answerKeepRequests(bridge);
const root = document.getElementById('app')!;
// The shell keeps the window hidden until the page says it can be seen. Said first in the task
// that puts the first screen into the page (written, or rendered by the app): no frame can come
// before the task has ended, and the window's show and its map on the display overlap the rest.
holdFirstEffectsForTheFrame();
// Where the shell's answers give the inbox's rows, the first screen is written as markup: the
// engine builds it natively and paints it in the first frame, and the app's first render (its
// cold script some 30-40 ms) runs after the next frame, taking the same nodes over without a change
// on the screen (app/first-screen.ts). Otherwise the app renders at once.
const readyAt = Date.now();
bridge.emit('app-ready');
const drawn = drawFirstScreen(root, window, readyAt);
const start = () => {
  takeFirstScreenOver(root);
  render(<App bridge={bridge} readyAt={readyAt} />, root);
  performance.mark('wrenfold:first-render');
};
if (drawn) runAfterSecondFrame(start);
else start();

// The chunks of the other parts (screens, reader, composer, dialogs) are fetched once the inbox has
// had the start to itself, so the first time one is shown it is there already.
const PRELOAD_AFTER_MS = 1500;
setTimeout(() => void preloadLazyParts(), PRELOAD_AFTER_MS);
