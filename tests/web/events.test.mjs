// The page's main script on the built page: the learning overlay and its timing, the animated
// band meters, the colouring of the band fields, RESET, the resize handle, the About box, the
// colour mode, failure lines, the fallbacks and iPhone/iPad detection. Ends with screenshots of
// a page in mid-learning and with a finished learning result (saved in the build tree).

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  artifactPath, finishTransitions, hideOverlay, launchEditorBrowser, modalEvent,
} from './lib/editor-page.mjs';
import {
  PLUGIN_INFO, bandNorm, correlationReport, openEditor, resumeClock, sendPageReady, sendTagged, takeSent,
} from './editor-fixture.mjs';

let browser;

// How long a test waits for the page to take up a change that reaches it asynchronously, before it
// compares what the page shows: Playwright's own default for a wait. The page takes it up within a
// frame or two (a loaded machine has held it back for 0.6 s); a page that does not never will.
const RESPONSE_TIMEOUT_MS = 30_000;

before(async () => {
  browser = await launchEditorBrowser();
});

after(async () => {
  await browser?.close();
});

const overlayState = (page) => page.evaluate(() => {
  const overlay = document.getElementById('learning-overlay');
  return {
    display: overlay.style.display,
    opacity: overlay.style.opacity,
    bar: document.getElementById('learning-progress-bar').style.width,
    status: document.getElementById('learning-status').textContent,
  };
});

describe('learning overlay', () => {
  let page;

  before(async () => {
    page = await openEditor(browser, { clock: true });
    await sendPageReady(page);
  });

  after(async () => {
    await resumeClock(page);
    await page.close();
  });

  test('shows the progress of a report while learning', async () => {
    const cases = [
      // report fields, bar width, status line
      [{ learnedCount: 3, postEqWidebandLearned: false }, '37.5%', 'Learning: 3/8 bands'],
      [{ learnedCount: 2, postEqWidebandLearned: true }, '37.5%', 'Learning: 3/8 bands'],
      [{ learnedCount: 8 }, '100%', 'Learning complete!'],
      // seven bands and the post-EQ item learned, the whole-band input item still searching
      [{ learnedCount: 8, postEqWidebandLearned: true }, '100%', 'Learning complete!'],
      [{ learnedCount: 0 }, '0%', 'Learning Audio'],
      [{ learnedCount: 1, totalBands: 3 }, '25%', 'Learning: 1/4 bands'],
    ];
    for (const [fields, bar, status] of cases) {
      await sendTagged(page, 97, correlationReport({ learning: true, ...fields }));
      assert.deepEqual(await overlayState(page), { display: 'flex', opacity: '1', bar, status }, JSON.stringify(fields));
    }
  });

  test('a report without learning fades the overlay and hides it 300 ms later, keeping the status', async () => {
    await sendTagged(page, 97, correlationReport({ learning: true, learnedCount: 3 }));
    await sendTagged(page, 97, correlationReport({ learning: false, learnedCount: 8 }));
    assert.deepEqual(await overlayState(page),
      { display: 'flex', opacity: '0', bar: '100%', status: 'Learning: 3/8 bands' });
    await page.clock.runFor(299);
    assert.equal((await overlayState(page)).display, 'flex');
    await page.clock.runFor(1);
    assert.equal((await overlayState(page)).display, 'none');
  });

  test('learning that starts again within the 300 ms keeps the overlay shown', async () => {
    await sendTagged(page, 97, correlationReport({ learning: false }));
    await page.clock.runFor(100);
    await sendTagged(page, 97, correlationReport({ learning: true, learnedCount: 1 }));
    await page.clock.runFor(400);
    assert.deepEqual(await overlayState(page),
      { display: 'flex', opacity: '1', bar: '12.5%', status: 'Learning: 1/8 bands' });
  });

  test('the learning result hides the overlay at once and colours the band fields', async () => {
    await sendTagged(page, 97, correlationReport({ learning: true }));
    await sendTagged(page, -900, {
      defaults: [1.3, 1.3, -2, 0, 0, 0, 0], gains: [1.26, 1.0, -2.04, 0, 0, 0, 0.05], msg: 'done',
    });
    const classes = await page.evaluate(() => [0, 1, 2, 6].map((i) => {
      const el = document.getElementById(`eq-band-${i}`);
      return [el.classList.contains('auto'), el.classList.contains('manual'), GetControlById(`eq-band-${i}`).getDefault()];
    }));
    assert.equal((await overlayState(page)).display, 'none');
    assert.deepEqual(classes, [
      [true, false, 1.3], // 1.26 shows as 1.3: same as the default
      [false, true, 1.3],
      [true, false, -2],
      [false, true, 0], // 0.05 shows as 0.1 (halves upward)
    ]);
  });

  test('a band field counts as changed by hand only beyond 0.12 dB from its default', async () => {
    await sendTagged(page, -900, { defaults: [1.3, 0, 0, 0, 0, 0, 0], gains: [1.3, 0, 0, 0, 0, 0, 0], msg: 'done' });
    for (const [dB, manual] of [[1.4, false], [1.2, false], [1.5, true], [1.1, true], [1.3, false]]) {
      const cls = await page.evaluate((v) => {
        SPVFD(3, v);
        return document.getElementById('eq-band-0').className;
      }, bandNorm(dB));
      assert.equal(cls.includes('manual'), manual, `${dB} dB: ${cls}`);
      assert.equal(cls.includes('auto'), !manual, `${dB} dB: ${cls}`);
    }
  });

  test('RESET sends one -901 and shows the empty overlay 10 ms later', async () => {
    await sendTagged(page, -900, { defaults: [0, 0, 0, 0, 0, 0, 0], gains: [0, 0, 0, 0, 0, 0, 0], msg: 'done' });
    await sendTagged(page, 97, correlationReport({ learning: true, learnedCount: 5 }));
    await hideOverlay(page);
    await takeSent(page);

    await page.locator('#btn-reset').click();
    const sent = await takeSent(page);
    assert.deepEqual(sent.map((m) => [m.msgTag, m.ctrlTag, m.text]), [[-901, -1, '{"msg":"reset"}']]);
    assert.equal((await overlayState(page)).display, '');
    await page.clock.runFor(10);
    assert.deepEqual(await overlayState(page), { display: 'flex', opacity: '', bar: '0%', status: 'Learning Audio' });
  });

  test('console lines for payloads that are not JSON, and nothing else changes', async () => {
    await sendTagged(page, 97, correlationReport({ learning: true, learnedCount: 4 }));
    const before = await overlayState(page);
    const lines = [];
    const onConsole = (m) => { if (m.type() === 'error') lines.push(m.text()); };
    page.on('console', onConsole);
    for (const tag of [97, 93, 200, -900]) await sendTagged(page, tag, '{not json');
    const info = await page.evaluate(() => document.plugInfo.version);
    const errors = browser.pageErrors.length;
    const thrown = page.waitForEvent('pageerror');
    await sendTagged(page, -2, '{not json');
    await thrown;
    page.off('console', onConsole);

    assert.deepEqual(lines.map((l) => l.split(':')[0]), [
      'Error parsing multi-band correlation data',
      'Error parsing auto side gain data',
      'Error parsing presets',
      'Error parsing learning message',
    ]);
    assert.deepEqual(await overlayState(page), before);
    assert.equal(await page.evaluate(() => document.plugInfo.version), info);
    assert.equal(browser.pageErrors.length, errors + 1, 'the information record throws out of its handler');
  });

  test('the side gain is stored', async () => {
    await sendTagged(page, 93, { autoSideGain: 0.625 });
    assert.equal(await page.evaluate(() => document.duskfield.autoSideGain), 0.625);
  });
});

describe('band correlation meters', () => {
  test('move towards each report frame by frame; "negative" lights below -0.05', async (t) => {
    const page = await openEditor(browser, { clock: true });
    t.after(async () => {
      await resumeClock(page);
      await page.close();
    });
    await sendPageReady(page);
    await sendTagged(page, 97, correlationReport({
      input: [1, 0, 0, 0, 0, 0, -1.5], output: [0, -0.1, -0.05, 0, 0, 0, 0],
      learned: [true, false, false, false, false, false, false], learning: true,
    }));
    const frame = () => page.evaluate(() => {
      const bar = (kind, i) => document.querySelector(`#correlation-bands .${kind}-bar[data-band="${i}"]`);
      const width = (kind, i) => parseFloat(bar(kind, i).querySelector('.progress-bar').style.width);
      const negative = (i) => bar('input', i).closest('.corr-progress-wrapper').classList.contains('negative');
      return { in0: width('input', 0), in6: width('input', 6), neg1: negative(1), neg2: negative(2) };
    });

    const classes = await page.evaluate(() => [0, 1].map((i) => {
      const bar = document.querySelector(`#correlation-bands .input-bar[data-band="${i}"]`);
      return [bar.classList.contains('learned'), bar.classList.contains('learning')];
    }));
    assert.deepEqual(classes, [[true, false], [false, true]]);

    // Shown value after n frames: target * (1 - k^n), k = exp(-16.67 / 600).
    const frames = [];
    for (let n = 1; n <= 36; n++) {
      await page.clock.runFor(16);
      frames.push(await frame());
    }
    assert.ok(Math.abs(frames[0].in0 - 51.37) < 0.01, `first frame ${frames[0].in0}`);
    for (let n = 1; n < 36; n++) assert.ok(frames[n].in0 > frames[n - 1].in0, `frame ${n + 1} moves up`);
    assert.ok(Math.abs(frames[35].in0 - 81.61) < 0.01, `after 36 frames ${frames[35].in0}`);
    assert.ok(Math.abs(frames[35].in6 - 18.39) < 0.01, 'a correlation beyond -1 counts as -1');
    // -0.1 * (1 - k^n) passes -0.05 when k^n < 1/2: n > ln 2 / (16.67 / 600) = 24.95.
    assert.equal(frames[23].neg1, false);
    assert.equal(frames[24].neg1, true);

    await page.clock.runFor(16 * 400);
    assert.equal((await frame()).neg2, false, 'settling at -0.05 never lights');
    assert.equal((await frame()).neg1, true);
  });
});

describe('resize handle', () => {
  test('a drag asks for the width under the pointer at the set-up ratio, within half to twice the set-up width', async (t) => {
    const page = await openEditor(browser); // 600 x 500
    t.after(() => page.close());
    await sendPageReady(page);
    await sendTagged(page, -900, { defaults: [], gains: [], msg: 'done' });
    await takeSent(page);

    await page.mouse.move(595, 495);
    assert.equal(await page.evaluate(() => document.elementFromPoint(595, 495).style.cursor), 'nwse-resize');
    await page.mouse.down();
    await page.mouse.move(900, 495);
    await page.mouse.move(100, 300);
    await page.mouse.move(1500, 300);
    await page.mouse.up();
    await page.mouse.move(700, 300);
    const sent = await takeSent(page);
    assert.deepEqual(sent.map((m) => [m.msgTag, m.ctrlTag, m.text]), [
      [-99, -1, '{"x":900,"y":750}'],
      [-99, -1, '{"x":300,"y":250}'],
      [-99, -1, '{"x":1200,"y":1000}'],
    ]);
  });
});

describe('About box and colour mode', () => {
  test('fills the placeholders once, as text', async (t) => {
    const page = await openEditor(browser);
    t.after(() => page.close());
    await sendPageReady(page, { info: { ...PLUGIN_INFO, copyright: '<b id="injected">(c)</b> Velmar' } });
    await sendTagged(page, -2, { ...PLUGIN_INFO, version: '9.9.9' });
    const about = await page.evaluate(() => ({
      text: document.querySelector('#aboutModal .modal-body p').textContent,
      injected: document.getElementById('injected') !== null,
      tilt: document.plugInfo.tilt,
      dbRange: document.plugInfo.dbRange,
    }));
    assert.deepEqual(about, {
      text: 'Version 1.0.0<b id="injected">(c)</b> VelmarBuilt on Jun  5 2026Made with iPlug2',
      injected: false,
      tilt: -4.5,
      dbRange: -90,
    });
  });

  test('mode 0 follows the system scheme as it changes; 1 and 2 fix it', async (t) => {
    const page = await openEditor(browser, { colorScheme: 'dark' });
    t.after(() => page.close());
    // The system scheme reaches the page's media listener asynchronously.
    const theme = async (expected) => {
      await page.waitForFunction((t) => document.documentElement.getAttribute('data-bs-theme') === t, expected,
        { timeout: RESPONSE_TIMEOUT_MS }).catch(() => {});
      return page.evaluate(() => document.documentElement.getAttribute('data-bs-theme'));
    };
    await sendPageReady(page, { info: { ...PLUGIN_INFO, dark: 0 } });
    assert.equal(await theme('dark'), 'dark');
    await page.emulateMedia({ colorScheme: 'light' });
    assert.equal(await theme('light'), 'light');
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.equal(await theme('dark'), 'dark');

    await sendTagged(page, -2, { ...PLUGIN_INFO, dark: 1 });
    assert.equal(await theme('light'), 'light');
    await sendTagged(page, -2, { ...PLUGIN_INFO, dark: 2 });
    await page.emulateMedia({ colorScheme: 'light' });
    assert.equal(await theme('dark'), 'dark');
    assert.deepEqual(await takeSent(page), [{ msg: 'JSREADY' }]);
  });

  test('the box shows the stored mode, sends a changed one, and Enter closes it', async (t) => {
    const page = await openEditor(browser);
    t.after(() => page.close());
    await sendPageReady(page, { info: { ...PLUGIN_INFO, dark: 1 } });
    await sendTagged(page, -900, { defaults: [], gains: [], msg: 'done' });
    await takeSent(page);

    await modalEvent(page, 'shown', () => page.locator('footer .plug-logo').click());
    assert.equal(await page.locator('#dark').inputValue(), '1');
    await page.locator('#dark').selectOption('2');
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-bs-theme')), 'dark');
    assert.deepEqual((await takeSent(page)).map((m) => [m.msgTag, m.ctrlTag, m.text]), [[999, -1, '{"dark":"2"}']]);
    assert.equal(await page.evaluate(() => document.plugInfo.dark), '2');

    await page.locator('#dark').press('Enter');
    await page.locator('#aboutModal').waitFor({ state: 'hidden' });
  });
});

describe('fallbacks without :has() and aspect-ratio', () => {
  test('hide the knob value fields below 700 px, grey out while bypassed, keep knobs square', async (t) => {
    const page = await openEditor(browser, { height: 699, noHasSelector: true, noAspectRatio: true });
    t.after(() => page.close());
    await sendPageReady(page);
    // Resize events reach the page asynchronously: wait for the expected state, then compare.
    const hidden = async (expected) => {
      const read = (e) => ['knob-auto-width-val', 'knob-autoeq-val']
        .map((id) => document.getElementById(id).parentElement.classList.contains('vl-hide-on-small'))
        .every((h) => h === e);
      await page.waitForFunction(read, expected, { timeout: RESPONSE_TIMEOUT_MS }).catch(() => {});
      return page.evaluate(read, expected);
    };
    const grey = () => page.evaluate(() => ({
      rows: Array.from(document.querySelectorAll('#main-container div.row'))
        .every((el) => el.classList.contains('vl-bypass-grayscale')),
      reset: document.getElementById('btn-reset').classList.contains('vl-bypass-grayscale'),
      bypass: document.getElementById('btn-bypass').classList.contains('vl-bypass-grayscale'),
    }));

    assert.ok(await hidden(true));
    await page.evaluate(() => document.querySelectorAll('.knob .rotator').forEach((el) => { el.style.width = '90px'; }));
    await page.setViewportSize({ width: 600, height: 700 });
    assert.ok(await hidden(false));
    await page.evaluate(() => document.documentElement.classList.add('ios-iphone'));
    assert.ok(await hidden(true));

    assert.deepEqual(await grey(), { rows: false, reset: false, bypass: false });
    await page.evaluate(() => SPVFD(0, 1));
    assert.deepEqual(await grey(), { rows: true, reset: true, bypass: false });
    await page.evaluate(() => SPVFD(0, 0));
    assert.deepEqual(await grey(), { rows: false, reset: false, bypass: false });

    // The rotators were narrowed to 90 px before the resize above.
    const heights = await page.evaluate(() => Array.from(document.querySelectorAll('.knob .rotator'))
      .map((el) => el.style.height));
    assert.deepEqual(heights, ['90px', '90px']);
  });
});

describe('iPhone and iPad web views', () => {
  const cases = [
    // what, navigator overrides, html classes, resize handle
    ['desktop web view', {}, [], true],
    ['iPhone', { userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)' }, ['ios', 'ios-iphone'], false],
    ['iPad', { userAgent: 'Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)' }, ['ios', 'ios-ipad'], false],
    ['iPad posing as a Mac', { platform: 'MacIntel', maxTouchPoints: 5 }, ['ios', 'ios-ipad'], false],
    ['Mac', { platform: 'MacIntel', maxTouchPoints: 0 }, [], true],
  ];
  for (const [what, overrides, classes, handle] of cases) {
    test(what, async (t) => {
      const page = await openEditor(browser, overrides);
      t.after(() => page.close());
      await sendPageReady(page);
      const state = await page.evaluate(() => ({
        classes: Array.from(document.documentElement.classList),
        handle: Array.from(document.body.children).some((el) => el.style.width === '48px' && el.style.bottom === '0px'),
      }));
      assert.deepEqual(state, { classes, handle });
    });
  }
});

describe('screenshots', () => {
  test('mid-learning and finished learning pages', async (t) => {
    const page = await openEditor(browser, { clock: true });
    t.after(async () => {
      await resumeClock(page);
      await page.close();
    });
    await sendPageReady(page, { values: [0, 0.6, 0.45, ...[1.3, -0.5, 0, 2.2, -1.8, 0.4, 1.0].map(bandNorm)] });
    const input = [0.92, 0.61, 0.35, -0.22, 0.74, 0.97, 0.15];
    const output = [0.93, 0.66, 0.41, -0.12, 0.78, 0.97, -0.3];
    await sendTagged(page, 97, correlationReport({
      input, output, learned: [true, true, true, false, false, false, false], learnedCount: 3, learning: true,
    }));
    await page.clock.runFor(1200);
    await finishTransitions(page);
    await page.screenshot({ path: artifactPath('editor-mid-learning.png') });

    await sendTagged(page, 97, correlationReport({
      input, output, learned: input.map(() => true), learnedCount: 9, postEqWidebandLearned: true, learning: false,
      widebandLearned: true,
    }));
    await sendTagged(page, -900, {
      defaults: [1.3, -0.5, 0, 2.2, -1.8, 0.4, 1.3], gains: [1.3, -0.5, 0, 2.2, -1.8, 0.4, 1.0], msg: 'done',
    });
    await page.clock.runFor(1200);
    await finishTransitions(page);
    await page.screenshot({ path: artifactPath('editor-learning-done.png') });
    assert.equal((await overlayState(page)).display, 'none');
  });
});
