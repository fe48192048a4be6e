// The page's end of the plug-in bridge: held values and events, the descriptions handshake,
// values from the plug-in while the user drags, the context-menu request, the senders' message
// objects and the size-observer fallback.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { hideOverlay, launchEditorBrowser } from './lib/editor-page.mjs';
import {
  PARAM_DESCRIPTIONS, correlationReport, openEditor, payload, resumeClock, sendPageReady, takeSent,
} from './editor-fixture.mjs';

let browser;
let page; // ready page, tall enough to show every control; tests that need a fresh one open their own

before(async () => {
  browser = await launchEditorBrowser();
  page = await openEditor(browser, { height: 800 });
  await sendPageReady(page);
  await hideOverlay(page);
  await takeSent(page);
});

after(async () => {
  await browser?.close();
});

describe('start-up handshake', () => {
  test('announces JSREADY once; holds values and events until the descriptions, then replays values first', async (t) => {
    const page = await openEditor(browser);
    t.after(() => page.close());
    assert.deepEqual(await takeSent(page), [{ msg: 'JSREADY' }]);

    const log = await page.evaluate(({ report, descriptions }) => {
      const log = [];
      // What the knob holds whenever an event reaches a listener tells whether the held values
      // were applied first.
      const knobValue = () => {
        const knob = GetControlById('knob-auto-width');
        return knob ? knob.getValue() : null;
      };
      window.addEventListener('ControlSetup', () => log.push(['ControlSetup', controls.length]));
      window.addEventListener('ArbitraryMessage', (e) => log.push(['ArbitraryMessage', e.detail.tag, knobValue()]));
      window.addEventListener('ControlChange', (e) => log.push(['ControlChange', e.detail.tag, knobValue()]));

      SPVFD(1, 0.25);
      SAMFD(97, 0, report);
      SCVFD(5, 0.5);
      SPVFD(1, 0.75); // later value of the same parameter wins
      log.push(['before descriptions', controls.length, log.length]);
      SAMFD(-1, 0, descriptions);
      return log;
    }, { report: payload(correlationReport()), descriptions: payload({ id: 'params', params: PARAM_DESCRIPTIONS }) });

    assert.deepEqual(log, [
      ['before descriptions', 0, 0],
      ['ControlSetup', 10],
      ['ArbitraryMessage', 97, 0.75],
      ['ControlChange', 5, 0.75],
      ['ArbitraryMessage', -1, 0.75],
    ]);
    // Values from the plug-in are never sent back.
    assert.deepEqual(await takeSent(page), []);
  });

  test('a second descriptions message builds nothing new but updates the descriptions', async () => {
    const result = await page.evaluate((descriptions) => {
      let setups = 0;
      window.addEventListener('ControlSetup', () => setups++);
      const knob = GetControlById('knob-auto-width');
      const narrowed = JSON.parse(atob(descriptions));
      narrowed.params[1].max = 100;
      SAMFD(-1, 0, btoa(JSON.stringify(narrowed)));
      const result = {
        setups,
        count: controls.length,
        sameObject: GetControlById('knob-auto-width') === knob,
        max: knob._maxVal,
        ready: setupReady,
      };
      SAMFD(-1, 0, descriptions);
      return result;
    }, payload({ id: 'params', params: PARAM_DESCRIPTIONS }));
    assert.deepEqual(result, { setups: 0, count: 10, sameObject: true, max: 100, ready: true });
  });

  test('a payload that is neither base64 nor JSON still reaches the listeners', async () => {
    const tags = await page.evaluate(() => {
      const tags = [];
      window.addEventListener('ArbitraryMessage', (e) => tags.push([e.detail.tag, e.detail.value]));
      SAMFD(42, 0, '%%% not base64');
      SAMFD(43, 0, btoa('{not json'));
      return tags;
    });
    assert.deepEqual(tags, [[42, '%%% not base64'], [43, btoa('{not json')]]);
  });
});

describe('values from the plug-in', () => {
  test('do not move the control being dragged, move the others, and are never echoed', async () => {
    await page.evaluate(() => SPVFD(1, 0.5));

    const knob = await page.locator('#knob-auto-width').boundingBox();
    await page.mouse.move(knob.x + knob.width / 2, knob.y + knob.height / 2);
    await page.mouse.down();
    const during = await page.evaluate(() => {
      SPVFD(1, 0.9);
      SPVFD(2, 0.3);
      return [GetControlById('knob-auto-width').getValue(), GetControlById('knob-autoeq').getValue()];
    });
    await page.mouse.up();
    const afterRelease = await page.evaluate(() => {
      SPVFD(1, 0.9);
      return GetControlById('knob-auto-width').getValue();
    });

    assert.deepEqual(during, [0.5, 0.3]);
    assert.equal(afterRelease, 0.9);
    assert.deepEqual((await takeSent(page)).filter((m) => m.msg === 'SPVFUI'), []);
  });
});

describe('context menu', () => {
  before(async () => {
    await page.evaluate(() => {
      // Shift the document so that page coordinates differ from window coordinates.
      document.documentElement.style.marginTop = '7px';
      document.documentElement.style.marginLeft = '3px';
      document.getElementById('correlation-meter').setAttribute('data-vst3-contextmenu', '0');
      window.__menuPrevented = [];
      window.addEventListener('contextmenu', (e) => window.__menuPrevented.push(e.defaultPrevented));
    });
    await takeSent(page);
  });

  const cases = [
    // element clicked, expected parameter (null: the browser keeps its menu)
    { what: 'the label inside a knob', selector: '#knob-autoeq p', paramIdx: 2 },
    { what: 'a band field inside an area marked "0"', selector: '#eq-band-4', paramIdx: 7 },
    { what: 'the bypass button', selector: '#btn-bypass', paramIdx: 0 },
    { what: 'a band label inside an area marked "0"', selector: '.corr-band-label', paramIdx: null },
    { what: 'the heading, outside every control', selector: 'h2', paramIdx: null },
  ];

  for (const { what, selector, paramIdx } of cases) {
    test(`right click on ${what}`, async () => {
      await page.evaluate(() => { window.__menuPrevented = []; });
      const box = await page.locator(selector).first().boundingBox();
      const x = Math.round(box.x + box.width / 2);
      const y = Math.round(box.y + box.height / 2);
      await page.mouse.click(x, y, { button: 'right' });
      const sent = (await takeSent(page)).filter((m) => m.msg === 'CTXMFUI');
      const prevented = await page.evaluate(() => window.__menuPrevented);
      if (paramIdx === null) {
        assert.deepEqual(sent, []);
        assert.deepEqual(prevented, [false]);
      } else {
        assert.deepEqual(sent, [{ msg: 'CTXMFUI', paramIdx, x: x - 3, y: y - 7, dpr: 1, ctrlTag: -1 }]);
        assert.deepEqual(prevented, [true]);
      }
    });
  }
});

describe('senders', () => {
  test('post the message objects the plug-in reads', async () => {
    await takeSent(page);
    const sent = await page.evaluate(() => {
      SPVFUI(1, 0.5);
      SAMFUI(-901);
      SAMFUI(999, 3, '{"dark":"2"}');
      CTXMFUI(2, 10.5, 20, 2);
      EPCFUI(4);
      SMMFUI(144, 60, 127);
      SSMFUI();
      return window.__sent;
    });
    assert.deepEqual(sent, [
      { msg: 'SPVFUI', paramIdx: 1, value: 0.5 },
      { msg: 'SAMFUI', msgTag: -901, ctrlTag: -1, data: 'MA==' }, // base64 of the text "0"
      { msg: 'SAMFUI', msgTag: 999, ctrlTag: 3, data: 'eyJkYXJrIjoiMiJ9' },
      { msg: 'CTXMFUI', paramIdx: 2, x: 10.5, y: 20, dpr: 2, ctrlTag: -1 },
      { msg: 'EPCFUI', paramIdx: 4 },
      { msg: 'SMMFUI', statusByte: 144, dataByte1: 60, dataByte2: 127 },
      { msg: 'SSMFUI', data: 0 },
    ]);
  });

  test('send nothing without IPlugSendMsg, and refuse text that base64 cannot carry', async () => {
    await takeSent(page);
    const result = await page.evaluate(() => {
      let error = null;
      try {
        SAMFUI(102, -1, 'preset \u20ac');
      } catch (e) {
        error = e.name;
      }
      const recorder = window.IPlugSendMsg;
      delete window.IPlugSendMsg;
      SPVFUI(1, 0.5);
      SAMFUI(-901, -1, 'x');
      CTXMFUI(1, 0, 0, 1);
      window.IPlugSendMsg = recorder;
      return { error, sent: window.__sent.length };
    });
    assert.deepEqual(result, { error: 'InvalidCharacterError', sent: 0 });
  });
});

describe('size-observer fallback', () => {
  test('reports forced and changed sizes, one callback per 200 ms tick', async (t) => {
    const page = await openEditor(browser, { noResizeObserver: true, clock: true });
    t.after(async () => {
      await resumeClock(page);
      await page.close();
    });
    await page.evaluate(() => {
      window.__calls = [];
      const box = (id, w, h) => {
        const el = document.createElement('div');
        el.id = id;
        el.style.cssText = `position:absolute;width:${w}px;height:${h}px`;
        document.body.appendChild(el);
        return el;
      };
      window.__a = box('ro-a', 10, 20);
      window.__b = box('ro-b', 30, 40);
      window.__observer = new ResizeObserver((entries) => {
        window.__calls.push(entries.map((e) => [e.target.id, e.contentRect.width, e.contentRect.height,
          e.contentRect.right, e.contentRect.bottom]));
      });
    });
    const calls = async () => page.evaluate(() => window.__calls.splice(0));

    await page.evaluate(() => window.__observer.observe(window.__a));
    assert.deepEqual(await calls(), [[['ro-a', 10, 20, 10, 20]]]);
    await page.evaluate(() => window.__observer.observe(window.__b));
    assert.deepEqual(await calls(), [[['ro-a', 10, 20, 10, 20], ['ro-b', 30, 40, 30, 40]]]);
    await page.evaluate(() => window.__observer.observe(window.__b)); // already observed
    assert.deepEqual(await calls(), []);

    await page.evaluate(() => {
      window.__a.style.width = '11px';
      window.__b.style.height = '41px';
    });
    await page.clock.runFor(199);
    assert.deepEqual(await calls(), []);
    await page.clock.runFor(1);
    assert.deepEqual(await calls(), [[['ro-a', 11, 20, 11, 20], ['ro-b', 30, 41, 30, 41]]]);

    await page.evaluate(() => { window.__b.style.width = '31px'; });
    await page.clock.runFor(200);
    assert.deepEqual(await calls(), [[['ro-b', 31, 41, 31, 41]]]);

    await page.evaluate(() => {
      window.__observer.unobserve(window.__a);
      window.__observer.unobserve(window.__b);
      window.__a.style.width = '50px';
      window.__b.style.width = '50px';
    });
    await page.clock.runFor(1000);
    assert.deepEqual(await calls(), []);
  });

  test('the controls still redraw when an element becomes visible', async (t) => {
    const page = await openEditor(browser, { noResizeObserver: true, clock: true });
    t.after(async () => {
      await resumeClock(page);
      await page.close();
    });
    await sendPageReady(page, { values: [0, 1, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5] });
    const transform = () => page.evaluate(() => document.querySelector('#knob-auto-width .rotator').style.transform);
    await page.evaluate(() => {
      const knob = document.getElementById('knob-auto-width');
      knob.style.setProperty('display', 'none', 'important'); // beats the d-flex utility
      knob.querySelector('.rotator').style.transform = '';
    });
    await page.clock.runFor(400);
    assert.equal(await transform(), '');
    await page.evaluate(() => document.getElementById('knob-auto-width').style.removeProperty('display'));
    await page.clock.runFor(200);
    assert.equal(await transform(), 'rotate(135deg)');
  });
});
