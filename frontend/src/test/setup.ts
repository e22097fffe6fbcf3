import { afterEach } from 'vitest';

// Files of plain rules run without a document (their first line names the node
// environment): nothing is rendered or stored there, and loading the rendering library
// for them would cost each such file a second or more on a busy machine.
if (typeof window !== 'undefined') {
  const { cleanup, configure } = await import('@testing-library/react');

  // The suite runs its files side by side; on a loaded machine (CI on two cores beside other
  // work) a whole shell can take many seconds to render its first rows. A wait still ends as
  // soon as what it looks for is there; it stays below the test's own limit (vite.config.ts),
  // so a state that never comes fails with what the wait looked for, not a bare time-out.
  configure({ asyncUtilTimeout: 30_000 });

  afterEach(() => {
    cleanup();
    window.localStorage.clear();
    delete window.__VORLANE_SHELL__;
    document.documentElement.className = '';
    document.body.removeAttribute('style');
  });
}
