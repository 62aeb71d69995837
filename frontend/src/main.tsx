import { render } from 'preact';
import { WebKitBridge } from './bridge/webkit';
import { App } from './app/App';
import './styles.css';

const bridge = new WebKitBridge(window as never);
const root = document.getElementById('app')!;
render(<App bridge={bridge} />, root);

// The shell keeps the window hidden until the page says it can be seen. A hidden page gets no
// animation frames, so this is said once the first render has been committed.
queueMicrotask(() => bridge.emit('app-ready'));
