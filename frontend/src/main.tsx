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
import { holdFirstEffectsForTheFrame } from './app/first-frame';
import { answerKeepRequests } from './compose/keep';
import './styles.css';

// The start's moments, as User Timing marks (the tests and the start-up benchmark read them).
performance.mark('wrenfold:script');
const bridge = new WebKitBridge(window as never);
// Asked before the program ends, whether a composer is open or not.
answerKeepRequests(bridge);
const root = document.getElementById('app')!;
// The shell keeps the window hidden until the page says it can be seen. Said just before the first
// render, in the same task: no frame can come between the two (the page draws its first frame
// only once this task has ended, with the render committed), and the window's show and its map
// on the display overlap the render (some 15 ms sooner to the first rows than said after it).
holdFirstEffectsForTheFrame();
bridge.emit('app-ready');
render(<App bridge={bridge} />, root);
performance.mark('wrenfold:first-render');

// The chunks of the other parts (screens, reader, composer, dialogs) are fetched once the inbox has
// had the start to itself, so the first time one is shown it is there already.
const PRELOAD_AFTER_MS = 1500;
setTimeout(() => void preloadLazyParts(), PRELOAD_AFTER_MS);
