// Two knob behaviours that only show under particular conditions: a slow drag with Shift held
// (one pixel per mouse event, every step below the capture threshold), and the square-knob
// fallback of web views without CSS aspect-ratio while a knob is turned.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { hideOverlay, launchEditorBrowser } from './lib/editor-page.mjs';
import { openEditor, sendPageReady, takeSent } from './editor-fixture.mjs';

let browser;

before(async () => {
  browser = await launchEditorBrowser();
});

after(async () => {
  await browser?.close();
});

describe('Shift fine mode on a slow drag', () => {
  test('one pixel per event adds up to a quarter of the normal movement', async (t) => {
    // Tall enough for the value fields; timers and frames on the test's clock.
    const page = await openEditor(browser, { height: 800, clock: true });
    t.after(async () => {
      await page.clock.resume();
      await page.close();
    });
    await sendPageReady(page);
    await hideOverlay(page);
    await takeSent(page);

    // The knob's drag unit is its element height; its normal gearing is 2, so a full height of
    // travel moves it by 0.5 / 2 = 0.25, and with Shift by 0.25 / 4 = 0.0625.
    const h = await page.evaluate(() => GetControlById('knob-auto-width')._height);
    const box = await page.locator('#knob-auto-width').boundingBox();
    const x = Math.round(box.x + box.width / 2);
    const y0 = Math.round(box.y + box.height / 2);
    // Width is 0..200 in steps of 1: a quarter step is 0.25 / 200 = 0.00125 normalised, well
    // above one pixel of fine travel (0.0625 / h for an element of about 150 px).
    const quarterStep = 0.25 / 200;
    const perPixel = 0.0625 / h;
    assert.ok(perPixel < quarterStep, `one pixel (${perPixel}) must be below the threshold`);

    const cases = [
      // pixels moved up, one per event
      30,
      61,
    ];
    let y = y0;
    let start = 0.5;
    await page.mouse.move(x, y);
    await page.keyboard.down('Shift');
    await page.mouse.down();
    for (const pixels of cases) {
      for (let i = 0; i < pixels; ++i) {
        y -= 1;
        await page.mouse.move(x, y);
        await page.clock.runFor(16);
      }
      const expected = start + pixels * perPixel;
      const value = await page.evaluate(() => GetControlById('knob-auto-width').getValue());
      // The value moves in whole pieces of at least the threshold: it lags the exact travel by
      // less than one quarter step and never runs ahead of it.
      assert.ok(value <= expected + 1e-12 && value > expected - quarterStep,
        `after ${pixels} px: ${value} is not within a quarter step below ${expected}`);
      const sent = (await takeSent(page)).filter((m) => m.msg === 'SPVFUI');
      assert.ok(sent.length > 0);
      assert.equal(sent.at(-1).value, value, 'the last message carries the value');
      start = value;
    }
    await page.mouse.up();
    await page.keyboard.up('Shift');
    await page.clock.runFor(16);
    await takeSent(page);

    // Normal mode afterwards: the same slow drag of 24 px moves four times as far, and nothing
    // owed from the fine drag leaks into the new one.
    const before = await page.evaluate(() => GetControlById('knob-auto-width').getValue());
    y = y0;
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let i = 0; i < 24; ++i) {
      y -= 1;
      await page.mouse.move(x, y);
      await page.clock.runFor(16);
    }
    await page.mouse.up();
    await page.clock.runFor(16);
    const moved = await page.evaluate(() => GetControlById('knob-auto-width').getValue()) - before;
    const exact = 24 * 4 * perPixel;
    assert.ok(moved <= exact + 1e-12 && moved > exact - quarterStep, `normal drag moved ${moved}, not ${exact}`);
  });
});

describe('square knobs without CSS aspect-ratio', () => {
  test('a turned knob keeps its height equal to its width on every resize', async (t) => {
    const page = await openEditor(browser, { height: 800, noAspectRatio: true });
    t.after(() => page.close());
    // A web view without the feature ignores the property altogether: take it out of the sheets.
    await page.evaluate(() => {
      for (const sheet of document.styleSheets) {
        for (const rule of sheet.cssRules) rule.style?.removeProperty('aspect-ratio');
      }
    });
    await sendPageReady(page);

    const cases = [
      // normalised value of both knobs: the knob turns by -135 + 270 * value degrees
      [0.5, 0],
      [0.75, 67.5],
      [1, 135],
      [0.2, -81],
    ];
    for (const [value, degrees] of cases) {
      await page.evaluate((v) => { SPVFD(1, v); SPVFD(2, v); }, value);
      const sizes = await page.evaluate(() => {
        const read = () => Array.from(document.querySelectorAll('.knob .rotator'))
          .map((el) => [el.style.transform, el.style.width, el.style.height]);
        const passes = [];
        for (let i = 0; i < 4; ++i) {
          window.dispatchEvent(new Event('resize'));
          passes.push(read());
        }
        return passes;
      });
      // The markup makes each rotator 120 px wide.
      for (const pass of sizes) {
        assert.deepEqual(pass, [
          [`rotate(${degrees}deg)`, '120px', '120px'],
          [`rotate(${degrees}deg)`, '120px', '120px'],
        ], `value ${value}`);
      }
    }
  });
});
