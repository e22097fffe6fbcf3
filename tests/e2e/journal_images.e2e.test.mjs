// The real window shows a pasted screenshot the way the journal preview asks for it,
// asset://localhost/journal_images/<name>, and nothing else from that address.
//
//   VORLANE_BINARY=<build>/vorlane node --test tests/e2e/   (each file starts its own X server)
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { userEnvironment } from './environment.mjs';
import { Session, startDriver, waitFor } from './webdriver.mjs';

const binary = resolve(process.env.VORLANE_BINARY ?? 'build/vorlane');
const PAGE = 'vorlane://app/index.html';
// A 2 x 2 PNG written by a real encoder.
const PNG =
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACAQMAAABIeJ9nAAAAA1BMVEU7gvbSL5pLAAAADElEQVQI12NgYGAAAAAEAAEnNCcKAAAAAElFTkSuQmCC';

// Loads the address as an image in the page: its natural size, or "error".
const LOAD_IMAGE = `
  return await new Promise((done) => {
    const img = new Image();
    img.onload = () => done(img.naturalWidth + "x" + img.naturalHeight);
    img.onerror = () => done("error");
    img.src = args[0];
  });`;

describe('journal images in the window', () => {
  let root;
  let driver;
  let session;

  before(async () => {
    let env;
    ({ root, env } = userEnvironment());
    driver = await startDriver({ ...env, VORLANE_AUTOMATION: '1' });
    session = await Session.open(driver, binary);
    await session.navigate(PAGE);
    await waitFor(
      async () => await session.execute('return document.readyState === "complete" && !!window.__VORLANE_SHELL__'),
      'the page',
    );
  });

  after(async () => {
    await session?.close();
    await driver?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  test('a saved screenshot loads from its relative path and a link out does not', async () => {
    const saved = await session.evaluate('return window.__VORLANE_SHELL__.invoke("save_journal_image", args[0]);', [
      { input: { base64Data: `data:image/png;base64,${PNG}` } },
    ]);
    assert.match(saved.value.markdownSnippet, /^!\[复盘截图\]\(journal_images\/journal_\d{8}_\d{6}_\d{3}\.png\)$/);

    const images = join(root, 'data', 'com.vorlane.desk', 'users', 'default', 'journal_images');
    writeFileSync(join(root, 'secret.png'), Buffer.from(PNG, 'base64'));
    symlinkSync(join(root, 'secret.png'), join(images, 'out.png'));

    const load = async (uri) => (await session.evaluate(LOAD_IMAGE, [uri])).value;
    assert.equal(await load(`asset://localhost/${saved.value.relativePath}`), '2x2');
    for (const uri of [
      'asset://localhost/journal_images/out.png',
      'asset://localhost/journal_images/..%2f..%2f..%2f..%2f..%2fsecret.png',
      'asset://localhost/journal_images/missing.png',
    ]) {
      assert.equal(await load(uri), 'error', uri);
    }
  });
});
