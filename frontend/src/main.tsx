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
import { runAfterNextPaint, runAfterSecondFrame } from './app/first-frame';
import { drawFirstScreen, takeFirstScreenOver } from './app/first-screen';
import { answerKeepRequests } from './compose/keep';
// The list's and the reader's, which the app's own chunk brings, in the place they had before it.
import './mail/mail.css';
import './styles.css';

// The start's moments, as User Timing marks (the tests and the start-up benchmark read them).
performance.mark('wrenfold:script');
const bridge = new WebKitBridge(window as never);
// Asked before the program ends, whether a composer is open or not.
answerKeepRequests(bridge);
const root = document.getElementById('app')!;
// The rest of the app, fetched once, when first asked for.
let appChunk: Promise<typeof import('./app/start')> | null = null;
const loadApp = () => {
  if (!appChunk) performance.mark('wrenfold:app-asked');
  return (appChunk ??= import('./app/start'));
};
// Where the shell's answers give the inbox's rows, the first screen is written as markup: the
// engine builds it natively and paints it in the first frame, and the app's first render (its
// cold script some 30-40 ms) runs once the app has loaded and the frame after that one has come,
// taking the same nodes over without a change on the screen (app/first-screen.ts). Otherwise the
// app renders as soon as it has loaded.
// The shell keeps the window hidden until the page says it can be seen. Said in the task that
// puts the first screen into the page (written, or rendered by the app), before the writing once
// it is known there is a first screen: no frame can come before that task has ended, and the
// window's show and its map on the display overlap the writing and what follows it.
const readyAt = Date.now();
// A database the back end left untouched at start: the window says what was found instead.
const problem = bridge.databaseProblem();
if (problem) {
  void loadApp().then((m) => {
    bridge.emit('app-ready');
    m.startDatabaseProblem(bridge, root, problem);
  });
} else if (drawFirstScreen(root, window, readyAt, () => bridge.emit('app-ready'))) {
  let framed = false;
  let loaded: Awaited<ReturnType<typeof loadApp>> | null = null;
  const takeOver = () => {
    if (!framed || !loaded) return;
    takeFirstScreenOver(root);
    loaded.startApp(bridge, root, readyAt);
  };
  runAfterSecondFrame(() => {
    framed = true;
    takeOver();
  });
  // The app's chunk is asked for once the first screen has been painted: its fetch, compile and
  // module code took some 10 ms of the page's thread ahead of that frame, and the app's render,
  // which waits for the frame after it, comes no later for it.
  runAfterNextPaint(() =>
    void loadApp().then((m) => {
      loaded = m;
      takeOver();
    }),
  );
} else {
  void loadApp().then((m) => {
    bridge.emit('app-ready');
    m.startApp(bridge, root, Date.now());
  });
}

// The chunks of the other parts (screens, reader, composer, dialogs) are fetched once the inbox has
// had the start to itself, so the first time one is shown it is there already.
const PRELOAD_AFTER_MS = 1500;
setTimeout(() => void loadApp().then((m) => m.preloadLazyParts()), PRELOAD_AFTER_MS);
