import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/react';

afterEach(() => {
  cleanup();
  window.localStorage.clear();
  delete window.__VORLANE_SHELL__;
  document.documentElement.className = '';
  document.body.removeAttribute('style');
});
