// Each end-to-end file runs in a process of its own, side by side with the others. It gets
// an X server of its own as well, so that the keys one file sends to a native dialog can
// never land in a window of another file's application. The server ends with the process.
import { spawn } from 'node:child_process';

function startDisplay() {
  return new Promise((resolve, reject) => {
    const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    let text = '';
    const stop = () => server.kill();
    server.once('error', reject);
    server.once('exit', (code) => reject(new Error(`Xvfb ended with ${code} before naming its display`)));
    server.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (!text.includes('\n')) return;
      server.stdio[3].destroy();
      server.removeAllListeners('exit');
      server.unref();
      process.once('exit', stop);
      for (const signal of ['SIGINT', 'SIGTERM']) process.once(signal, () => { stop(); process.exit(1); });
      resolve(`:${text.trim()}`);
    });
  });
}

process.env.DISPLAY = await startDisplay();
