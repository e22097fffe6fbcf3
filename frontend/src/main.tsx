import { StrictMode, useEffect, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import App from './App';
import { notifyShellReady } from './lib/shell';
import './index.css';

// Effects run child first, so by the time this one runs every listener that
// the first render registered is in place and the shell may send what it
// queued for this window.
function ShellReadySignal({ children }: { children: ReactNode }) {
  useEffect(() => notifyShellReady(), []);
  return children;
}

const container = document.getElementById('root');
if (!container) throw new Error('页面缺少 #root 元素');

createRoot(container).render(
  <StrictMode>
    <ShellReadySignal>
      <App />
    </ShellReadySignal>
  </StrictMode>,
);
