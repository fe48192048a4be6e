// Opens the built single-file editor page in Debian's Chromium for browser tests.
//
//   import { launchEditorBrowser } from './lib/editor-page.mjs';
//   const browser = await launchEditorBrowser();          // once per test file
//   const page = await browser.openPage({ height: 701 }); // a playwright Page, page loaded
//   ...
//   await browser.close();
//
// Also helpers that act on an open page: settling transitions, waiting for the About box,
// hiding and showing the learning overlay.
//
// The page comes from the build tree (VELMAR_BUILD_DIR, default build/dev of this checkout) and
// runs with the network cut off: every request other than the page file itself is aborted and
// recorded in browser.blockedRequests. Uncaught page errors are recorded in browser.pageErrors.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

export const buildDir = path.resolve(process.env.VELMAR_BUILD_DIR || path.join(repoRoot, 'build/dev'));
export const pageFile = path.join(buildDir, 'resources/web/VelmarDuskfield.html');
export const pageUrl = pathToFileURL(pageFile).href;

/** The plug-in opens its editor at this size. */
export const EDITOR_SIZE = Object.freeze({ width: 600, height: 500 });

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** Path for a test artefact (screenshots and the like) in the build tree; creates its folder. */
export function artifactPath(name) {
  const dir = path.join(buildDir, 'test-artifacts/web');
  fs.mkdirSync(dir, { recursive: true });
  return path.join(dir, name);
}

/**
 * Starts headless Chromium with a fresh profile. Returns
 *   { context, openPage(options), blockedRequests, pageErrors, close() }.
 */
export async function launchEditorBrowser() {
  if (!fs.existsSync(pageFile)) {
    throw new Error(`no built editor page at ${pageFile}; build first (cmake --build --preset dev) ` +
      'or point VELMAR_BUILD_DIR at a build tree');
  }
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmar-chromium-'));
  let context;
  try {
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: CHROMIUM_ARGS,
      viewport: EDITOR_SIZE,
      deviceScaleFactor: 1,
    });
  } catch (err) {
    fs.rmSync(userDataDir, { recursive: true, force: true });
    throw err;
  }

  const blockedRequests = [];
  const pageErrors = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url === pageUrl) return route.continue();
    blockedRequests.push(url);
    return route.abort('internetdisconnected');
  });

  /**
   * Opens the page in a new tab and waits for its load event.
   *   width, height  viewport (default: the editor's size)
   *   colorScheme    the system's preference, 'light' (default) or 'dark'
   *   init           a function or script text run before any script of the page, e.g. to
   *                  install a stand-in for IPlugSendMsg; with initArg passed to the function
   */
  async function openPage({ width = EDITOR_SIZE.width, height = EDITOR_SIZE.height, colorScheme = 'light',
    init, initArg } = {}) {
    const page = await context.newPage();
    page.on('pageerror', (err) => pageErrors.push(err));
    await page.setViewportSize({ width, height });
    await page.emulateMedia({ colorScheme });
    if (init) await page.addInitScript(init, initArg);
    await page.goto(pageUrl, { waitUntil: 'load' });
    return page;
  }

  async function close() {
    try {
      await context.close();
    } finally {
      fs.rmSync(userDataDir, { recursive: true, force: true });
    }
  }

  return { context, openPage, blockedRequests, pageErrors, close };
}

/** Jumps every running transition and every animation that ends to its end. */
export async function finishTransitions(page) {
  await page.evaluate(() => document.getAnimations().forEach((a) => {
    if (a.effect.getComputedTiming().endTime !== Infinity) a.finish();
  }));
}

/**
 * Runs action and waits for the About box's Bootstrap event ("shown" or "hidden"). Bootstrap
 * ignores a close while the box is still fading in, as a person would never notice.
 */
export async function modalEvent(page, name, action) {
  await page.evaluate((n) => {
    window.__modalEvent = new Promise((resolve) => {
      document.getElementById('aboutModal').addEventListener(`${n}.bs.modal`, resolve, { once: true });
    });
  }, name);
  await action();
  await page.evaluate(() => window.__modalEvent.then(() => true));
}

/** Takes the learning overlay out of the way of clicks and screenshots, or puts it back. */
export async function hideOverlay(page) {
  await page.evaluate(() => { document.getElementById('learning-overlay').style.display = 'none'; });
}

export async function showOverlay(page) {
  await page.evaluate(() => { document.getElementById('learning-overlay').style.display = 'flex'; });
}
