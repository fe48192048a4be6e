// The control library on the built page: normalised values, knob drawing, typed values, the band
// gain fields, the bypass switch, peers of one parameter, dragging (threshold, one flush per
// frame, Shift fine mode), double-click to default, capture rules and touch taps.

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { hideOverlay, launchEditorBrowser } from './lib/editor-page.mjs';
import { bandNorm, openEditor, sendPageReady, sendTagged, takeSent } from './editor-fixture.mjs';

let browser;
let page;

const close = (actual, expected, what) =>
  assert.ok(Math.abs(actual - expected) < 1e-9, `${what}: ${actual} is not ${expected}`);

const valueOf = (id) => page.evaluate((id) => GetControlById(id).getValue(), id);
const spvfui = async () => (await takeSent(page)).filter((m) => m.msg === 'SPVFUI');

before(async () => {
  browser = await launchEditorBrowser();
  // Tall enough for the knobs' value fields to show; timers and frames on the test's clock.
  page = await openEditor(browser, { height: 800, clock: true });
  await sendPageReady(page);
  await hideOverlay(page);
});

after(async () => {
  await browser?.close();
});

beforeEach(async () => {
  await page.mouse.up();
  await page.evaluate(() => {
    SPVFD(1, 0.5);
    SPVFD(2, 0.5);
    SPVFD(3, 0.5);
    document.activeElement?.blur();
  });
  await page.clock.runFor(32);
  await takeSent(page);
});

describe('normalised values', () => {
  test('are clamped to 0..1, refused when not a number, and a repeated value sends nothing', async () => {
    const cases = [
      // value set, value held, SPVFUI values sent, "change" events
      [1.5, 1, [1], 1],
      [1, 1, [], 0],
      [-0.2, 0, [0], 1],
      [NaN, 0, [], 0],
      [0.25, 0.25, [0.25], 1],
    ];
    for (const [input, held, sent, changes] of cases) {
      const result = await page.evaluate((input) => {
        const knob = GetControlById('knob-autoeq');
        let changes = 0;
        const count = () => changes++;
        knob.getDomElement().addEventListener('change', count);
        knob.setValue(input);
        knob.getDomElement().removeEventListener('change', count);
        return { held: knob.getValue(), changes };
      }, input);
      assert.deepEqual(result, { held, changes }, `setValue(${input})`);
      assert.deepEqual((await spvfui()).map((m) => [m.paramIdx, m.value]), sent.map((v) => [2, v]),
        `setValue(${input})`);
    }
  });
});

describe('rotating knob', () => {
  test('draws -135 degrees at 0, upright at 0.5 and +135 at 1, and shows the real value', async () => {
    for (const [value, transform, field] of [[0, 'rotate(-135deg)', '0'], [0.5, 'rotate(0deg)', '100'],
      [1, 'rotate(135deg)', '200'], [0.25, 'rotate(-67.5deg)', '50']]) {
      const shown = await page.evaluate((value) => {
        SPVFD(1, value);
        return [document.querySelector('#knob-auto-width .rotator').style.transform,
          document.getElementById('knob-auto-width-val').value];
      }, value);
      assert.deepEqual(shown, [transform, field], `value ${value}`);
    }
  });

  test('takes typed values: beyond the range clamps, empty is 0', async () => {
    const field = page.locator('#knob-auto-width-val');
    for (const [typed, value, shown] of [['250', 1, '200'], ['', 0, '0'], ['37', 0.185, '37']]) {
      await field.fill(typed);
      await field.press('Enter');
      close(await valueOf('knob-auto-width'), value, `typed "${typed}"`);
      assert.equal(await field.inputValue(), shown);
      assert.equal(await page.evaluate(() => document.activeElement.id), '', 'Enter leaves the field');
      const sent = await spvfui();
      assert.equal(sent.length, 1, `typed "${typed}"`);
      close(sent[0].value, value, `sent for "${typed}"`);
    }
  });
});

describe('band gain field', () => {
  test('clamps typed values, takes empty as 0 dB, ignores letters and rounds its display to the step', async () => {
    const field = page.locator('#eq-band-0');
    const cases = [
      // typed, value held (dB), field shows, sent
      ['7', 6, '6', true],
      ['', 0, '0', true],
      ['abc', 0, '0', false],
      ['-1.25', -1.25, '-1.2', true], // halves go upward
      ['2.34', 2.34, '2.3', true],
      ['-9', -6, '-6', true],
    ];
    for (const [typed, dB, shown, sends] of cases) {
      await field.fill(typed);
      await field.press('Enter');
      close(await valueOf('eq-band-0'), bandNorm(dB), `typed "${typed}"`);
      assert.equal(await field.inputValue(), shown, `typed "${typed}"`);
      const sent = await spvfui();
      assert.equal(sent.length, sends ? 1 : 0, `typed "${typed}"`);
      if (sends) close(sent[0].value, bandNorm(dB), `sent for "${typed}"`);
    }
  });

  test('a mouse drag focuses the field, the release takes the focus and leaves a value on the step', async () => {
    const box = await page.locator('#eq-band-0').boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y - 7, { steps: 3 });
    const focusedWhileDragging = await page.evaluate(() => document.activeElement.id);
    await page.mouse.move(x - 200, y - 7); // release away from the field: no click follows
    await page.mouse.up();
    await page.clock.runFor(32);

    assert.equal(focusedWhileDragging, 'eq-band-0');
    assert.equal(await page.evaluate(() => document.activeElement.id), '');
    const value = await valueOf('eq-band-0');
    assert.ok(value > 0.5, 'dragging up raises the gain');
    const tenths = (value * 12 - 6) * 10;
    close(tenths, Math.round(tenths), 'gain in tenths of a dB');
    const sent = await spvfui();
    close(sent.at(-1).value, value, 'last value sent');
  });

  test('touch: a short tap opens the field for typing, a long or moving touch does not', async () => {
    // Dispatches one touch event at the field's centre, moved by dy pixels.
    const touch = (type, dy = 0) => page.evaluate(({ type, dy }) => {
      const el = document.getElementById('eq-band-1');
      const r = el.getBoundingClientRect();
      const t = new Touch({ identifier: 1, target: el, clientX: r.x + r.width / 2, clientY: r.y + r.height / 2 + dy });
      el.dispatchEvent(new TouchEvent(type, {
        changedTouches: [t], touches: type === 'touchend' ? [] : [t], bubbles: true, cancelable: true,
      }));
    }, { type, dy });
    const state = () => page.evaluate(() => {
      const el = document.getElementById('eq-band-1');
      return { focused: document.activeElement === el, selected: el.selectionEnd - el.selectionStart };
    });

    await touch('touchstart');
    await page.clock.runFor(150);
    await touch('touchend');
    await page.clock.runFor(20);
    assert.deepEqual(await state(), { focused: true, selected: 1 }, 'short tap');
    await page.evaluate(() => {
      document.activeElement.blur();
      document.getElementById('eq-band-1').setSelectionRange(0, 0);
    });

    await touch('touchstart');
    await page.clock.runFor(250);
    await touch('touchend');
    await page.clock.runFor(20);
    assert.deepEqual(await state(), { focused: false, selected: 0 }, 'long touch');

    const before = await valueOf('eq-band-1');
    await touch('touchstart');
    await touch('touchmove', -20);
    await page.clock.runFor(16);
    await touch('touchend', -20);
    await page.clock.runFor(20);
    assert.deepEqual(await state(), { focused: false, selected: 0 }, 'moving touch');
    assert.ok(await valueOf('eq-band-1') > before, 'the moving touch drags the value up');
  });

  test('double-click returns the field to its learned default', async () => {
    await sendTagged(page, -900, { defaults: [2.5, 0, 0, 0, 0, 0, 0], gains: [2.5, 0, 0, 0, 0, 0, 0], msg: 'done' });
    await page.evaluate((v) => SPVFD(3, v), bandNorm(-1));
    await takeSent(page);
    await page.locator('#eq-band-0').dblclick();
    close(await valueOf('eq-band-0'), bandNorm(2.5), 'value');
    assert.equal(await page.locator('#eq-band-0').inputValue(), '2.5');
    const sent = await spvfui();
    close(sent.at(-1).value, bandNorm(2.5), 'sent');
  });
});

describe('bypass switch', () => {
  test('each click toggles parameter 0 and the class "on", with one SPVFUI', async () => {
    for (const expected of [1, 0, 1, 0]) {
      await page.locator('#btn-bypass').click();
      assert.deepEqual((await spvfui()).map((m) => [m.paramIdx, m.value]), [[0, expected]]);
      assert.equal(await page.locator('#btn-bypass').evaluate((el) => el.classList.contains('on')), expected === 1);
    }
  });
});

describe('peers of one parameter', () => {
  test('follow a change silently: one SPVFUI, no "change" and nothing sent by the peer', async () => {
    const peerEvents = await page.evaluate(() => {
      if (!GetControlById('peer-band-0')) {
        const el = document.createElement('input');
        el.id = 'peer-band-0';
        el.type = 'text';
        document.body.appendChild(el);
        AddControl(new iDraggableInput({
          id: 'peer-band-0', paramData: { id: 3, min: -6, max: 6, default: 0, step: 0.1, displayType: 0, label: 'dB' },
        }));
        window.__peerChanges = 0;
        el.addEventListener('change', () => window.__peerChanges++);
      }
      window.__peerChanges = 0;
      return window.__peerChanges;
    });
    assert.equal(peerEvents, 0);
    await page.locator('#eq-band-0').fill('3');
    await page.locator('#eq-band-0').press('Enter');

    const sent = await spvfui();
    assert.equal(sent.length, 1);
    assert.equal(sent[0].paramIdx, 3);
    close(await valueOf('peer-band-0'), bandNorm(3), 'peer value');
    assert.equal(await page.locator('#peer-band-0').inputValue(), '3');
    assert.equal(await page.evaluate(() => window.__peerChanges), 0);
  });
});

describe('dragging', () => {
  // Height of the knob element, the unit of drag travel.
  const knobHeight = () => page.evaluate(() => GetControlById('knob-auto-width')._height);

  test('a knob moves a quarter of its range per element height; one SPVFUI per frame; Shift makes it finer', async () => {
    const h = await knobHeight();
    const box = await page.locator('#knob-auto-width').boundingBox();
    const x = box.x + box.width / 2;
    let y = Math.round(box.y + box.height / 2);
    const dy = 40;
    const dragUp = async () => {
      y -= dy;
      await page.mouse.move(x, y, { steps: 4 });
    };
    await page.mouse.move(x, y);
    await page.mouse.down();

    await dragUp();
    assert.deepEqual(await spvfui(), [], 'nothing goes out before the next frame');
    await page.clock.runFor(16);
    let expected = 0.5 + (dy / h) * 0.25;
    let sent = await spvfui();
    assert.equal(sent.length, 1);
    close(sent[0].value, expected, 'normal drag');

    // Holding Shift (key repeat included) makes the same movement a quarter as large.
    await page.keyboard.down('Shift');
    await page.keyboard.down('Shift');
    await page.keyboard.down('Shift');
    await dragUp();
    await page.clock.runFor(16);
    expected += (dy / h) * 0.25 / 4;
    close((await spvfui())[0].value, expected, 'fine drag');

    await page.keyboard.up('Shift');
    await dragUp();
    await page.clock.runFor(16);
    expected += (dy / h) * 0.25;
    close((await spvfui())[0].value, expected, 'after Shift');
    await page.mouse.up();
  });

  test('while captured, a change below a quarter step is held back', async () => {
    // Width: 0..200 in steps of 1, so a quarter step is 0.25 / 200 = 0.00125 normalised.
    const held = await page.evaluate(() => {
      const knob = GetControlById('knob-auto-width');
      knob.setCaptured(true);
      knob.setValue(0.5 + 0.0012);
      const small = knob.getValue();
      knob.setValue(0.5 + 0.0013);
      const large = knob.getValue();
      knob.setCaptured(false);
      return [small, large];
    });
    close(held[0], 0.5, 'below a quarter step');
    close(held[1], 0.5013, 'above a quarter step');
  });

  test('pressing a control releases the captured one; releasing over a select box does not', async () => {
    const box = await page.locator('#knob-auto-width').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    const captured = () => page.evaluate(() => controls.filter((c) => c.isCaptured()).map((c) => c.getDomElement().id)
      .concat(Array.from(document.querySelectorAll('.captured-control')).map((el) => '.' + el.id)));
    assert.deepEqual(await captured(), ['knob-auto-width', '.knob-auto-width']);

    await page.evaluate(() => document.getElementById('dark').dispatchEvent(
      new MouseEvent('mouseup', { bubbles: true, clientX: 5, clientY: 5 })));
    assert.deepEqual(await captured(), ['knob-auto-width', '.knob-auto-width'], 'released over a select box');

    await page.evaluate(() => document.getElementById('knob-autoeq').dispatchEvent(
      new MouseEvent('mousedown', { bubbles: true, buttons: 1, clientX: 5, clientY: 5 })));
    assert.deepEqual(await captured(), ['knob-autoeq', '.knob-autoeq']);

    await page.mouse.up();
    assert.deepEqual(await captured(), []);
  });
});
