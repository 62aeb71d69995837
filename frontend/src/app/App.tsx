import type { Bridge } from '../bridge/bridge';

export function App(_props: { bridge: Bridge }) {
  return <div class="app">Wrenfold</div>;
}
