import { afterEach } from 'vitest';
import { cleanup, configure } from '@testing-library/react';

// The suite runs its files side by side; on a loaded machine (CI on two cores) a whole
// shell can take longer than the library's one second to render its first rows. A wait
// still ends as soon as what it looks for is there.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
  cleanup();
  window.localStorage.clear();
  delete window.__VORLANE_SHELL__;
  document.documentElement.className = '';
  document.body.removeAttribute('style');
});
