// What a person sees of the editor page: overlay, colour modes, small windows, fonts, About box,
// bypass greyscale, meter geometry and the springy controls. Runs on the built single-file page
// with the network cut off.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  artifactPath, finishTransitions, hideOverlay, launchEditorBrowser, modalEvent, showOverlay,
} from './lib/editor-page.mjs';

let browser;
let page; // one page at the editor's size, shared by the tests that only read or reset state

before(async () => {
  browser = await launchEditorBrowser();
  page = await browser.openPage();
});

after(async () => {
  await browser?.close();
});

async function setTheme(p, mode) {
  await p.evaluate((m) => document.documentElement.setAttribute('data-bs-theme', m), mode);
  await finishTransitions(p);
}

/** Computed style properties of the first element matching selector. */
async function styleOf(p, selector, props, pseudo = null) {
  return p.evaluate(({ selector, props, pseudo }) => {
    const el = document.querySelector(selector);
    if (!el) throw new Error(`no element ${selector}`);
    const cs = getComputedStyle(el, pseudo);
    return Object.fromEntries(props.map((name) => [name, cs.getPropertyValue(name)]));
  }, { selector, props, pseudo });
}

describe('learning overlay at first paint', () => {
  test('covers the whole window above everything, About box included', async () => {
    const p = await browser.openPage();
    const state = await p.evaluate(() => {
      const overlay = document.getElementById('learning-overlay');
      const r = overlay.getBoundingClientRect();
      // Inset from the edges by more than the overlay's rounded corners.
      const e = 20;
      const points = [[e, e], [innerWidth - e, e], [innerWidth / 2, innerHeight / 2], [e, innerHeight - e],
        [innerWidth - e, innerHeight - e]];
      return {
        rect: [r.left, r.top, r.width, r.height],
        window: [innerWidth, innerHeight],
        coveredEverywhere: points.every(([x, y]) => overlay.contains(document.elementFromPoint(x, y))),
        backdrop: getComputedStyle(overlay).backdropFilter,
        text: overlay.querySelector('.learning-audio-text').innerText,
        bar: document.getElementById('learning-progress-bar').getBoundingClientRect().width,
        status: document.getElementById('learning-status').textContent,
      };
    });
    assert.deepEqual(state.rect, [0, 0, ...state.window]);
    assert.ok(state.coveredEverywhere, 'something shows through the overlay');
    assert.equal(state.backdrop, 'blur(10px)');
    assert.equal(state.text, 'LEARNING AUDIO');
    assert.equal(state.bar, 0);
    assert.equal(state.status, 'Status...');

    // Opened About box stays underneath.
    await modalEvent(p, 'shown', () => p.evaluate(() => bootstrap.Modal.getOrCreateInstance('#aboutModal').show()));
    const overModal = await p.evaluate(() => {
      const r = document.querySelector('#aboutModal .modal-content').getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return document.getElementById('learning-overlay').contains(hit);
    });
    assert.ok(overModal, 'the About box shows above the overlay');

    await p.screenshot({ path: artifactPath('first-paint-light.png') });
    await p.close();
  });
});

describe('colour modes', () => {
  // Expected values from the theme: light borders black, dark mid grey; panels white / #222;
  // text #000 / #AAA; only the product logo is inverted; blobs hard-light / screen; outline
  // buttons --bs-dark (#212529) / yellow; a manual band field stays black in both.
  const modes = [
    {
      mode: 'light', border: 'rgb(0, 0, 0)', panel: 'rgb(255, 255, 255)', text: 'rgb(0, 0, 0)',
      plugLogo: 'none', blend: 'hard-light', outlineButton: 'rgb(33, 37, 41)',
    },
    {
      mode: 'dark', border: 'rgb(128, 128, 128)', panel: 'rgb(34, 34, 34)', text: 'rgb(170, 170, 170)',
      plugLogo: 'invert(1)', blend: 'screen', outlineButton: 'rgb(255, 205, 67)',
    },
  ];

  for (const m of modes) {
    test(`${m.mode} mode`, async () => {
      await setTheme(page, m.mode);
      const meter = await styleOf(page, '#correlation-meter', ['border-top-color', 'background-color']);
      assert.equal(meter['border-top-color'], m.border);
      assert.equal(meter['background-color'], m.panel);
      assert.equal((await styleOf(page, '.corr-band-label', ['color'])).color, m.text);
      assert.equal((await styleOf(page, '#main-container h2', ['color'])).color, m.text);
      assert.equal((await styleOf(page, 'footer .plug-logo', ['filter'])).filter, m.plugLogo);
      assert.deepEqual(await styleOf(page, 'footer .velmar-logo', ['filter', 'opacity']), { filter: 'none', opacity: '1' });
      assert.equal((await styleOf(page, '.hero-blob', ['mix-blend-mode']))['mix-blend-mode'], m.blend);
      assert.equal((await styleOf(page, '#btn-reset', ['color'])).color, m.outlineButton);

      await page.evaluate(() => document.getElementById('eq-band-0').classList.replace('auto', 'manual'));
      assert.deepEqual(await styleOf(page, '#eq-band-0', ['color', 'border-top-color']),
        { color: 'rgb(0, 0, 0)', 'border-top-color': 'rgb(0, 0, 0)' });
      await page.evaluate(() => document.getElementById('eq-band-0').classList.replace('manual', 'auto'));
      assert.equal((await styleOf(page, '#eq-band-0', ['color'])).color, 'rgb(255, 67, 205)');
    });
  }
});

describe('small windows', () => {
  const cases = [
    { height: 700, htmlClass: '', hidden: true },
    { height: 701, htmlClass: '', hidden: false },
    { height: 900, htmlClass: 'ios ios-iphone', hidden: true },
    { height: 900, htmlClass: 'ios ios-ipad', hidden: false },
  ];
  for (const c of cases) {
    test(`${c.height} px high${c.htmlClass ? ` with ${c.htmlClass}` : ''}: value fields ${c.hidden ? 'hidden' : 'shown'}`, async () => {
      await page.setViewportSize({ width: 600, height: c.height });
      await page.evaluate((cls) => { document.documentElement.className = cls; }, c.htmlClass);
      try {
        for (const id of ['knob-auto-width-val', 'knob-autoeq-val']) {
          assert.equal(await page.locator(`#${id}`).isVisible(), !c.hidden, id);
        }
      } finally {
        await page.evaluate(() => { document.documentElement.className = ''; });
        await page.setViewportSize({ width: 600, height: 500 });
      }
    });
  }

  test('vl-hide-on-small hides its element at any height', async () => {
    await page.setViewportSize({ width: 600, height: 900 });
    const group = page.locator('#knob-autoeq-val').locator('..');
    try {
      await group.evaluate((el) => el.classList.add('vl-hide-on-small'));
      assert.equal(await group.isVisible(), false);
    } finally {
      await group.evaluate((el) => el.classList.remove('vl-hide-on-small'));
      await page.setViewportSize({ width: 600, height: 500 });
    }
  });
});

describe('fonts', () => {
  test('headings use Oxanium and body text Titillium Web, from inside the page', async () => {
    await page.evaluate(() => document.fonts.ready);
    const cdp = await page.context().newCDPSession(page);
    try {
      await cdp.send('DOM.enable');
      await cdp.send('CSS.enable');
      const { root } = await cdp.send('DOM.getDocument');
      const usedFonts = async (selector) => {
        const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
        const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
        return fonts.map((f) => ({ family: f.familyName, custom: f.isCustomFont }));
      };
      assert.deepEqual(await usedFonts('#main-container h2'), [{ family: 'Oxanium', custom: true }]);
      assert.deepEqual(await usedFonts('.corr-band-label'), [{ family: 'Titillium Web', custom: true }]);
      assert.deepEqual(await usedFonts('#btn-reset'), [{ family: 'Titillium Web', custom: true }]);
    } finally {
      await cdp.detach();
    }
  });
});

describe('About box', () => {
  // Each way of closing, after opening from the footer's product logo.
  const closers = [
    { name: 'Ok', close: (p) => p.click('#aboutModalOk') },
    { name: 'the close button', close: (p) => p.click('#aboutModal .btn-close') },
    { name: 'a click outside', close: (p) => p.mouse.click(5, 5) },
  ];
  for (const c of closers) {
    test(`opens from the footer logo and closes with ${c.name}`, async () => {
      await setTheme(page, 'light');
      await hideOverlay(page);
      try {
        await modalEvent(page, 'shown', () => page.click('footer .plug-logo'));
        const modal = page.locator('#aboutModal');
        assert.equal(await modal.locator('.modal-content').isVisible(), true);
        assert.equal(await modal.locator('.modal-title').textContent(), 'About');
        if (c.name === 'Ok') {
          await finishTransitions(page);
          await page.screenshot({ path: artifactPath('about.png') });
        }
        await modalEvent(page, 'hidden', () => c.close(page));
        assert.equal(await modal.isVisible(), false);
      } finally {
        await showOverlay(page);
      }
    });
  }
});

describe('bypass greyscale', () => {
  test('greys all but BYPASS and the footer logos, fading over one second', async () => {
    await setTheme(page, 'light');
    const filters = () => page.evaluate(() => {
      const f = (el) => getComputedStyle(el).filter;
      return {
        meterRow: f(document.querySelector('#main-container > div.row')),
        reset: f(document.getElementById('btn-reset')),
        ok: f(document.getElementById('aboutModalOk')),
        bypass: f(document.getElementById('btn-bypass')),
        logos: [...document.querySelectorAll('footer img')].map(f),
      };
    });
    const row = await styleOf(page, '#main-container > div.row', ['transition-property', 'transition-duration']);
    assert.deepEqual(row, { 'transition-property': 'filter', 'transition-duration': '1s' });
    const reset = await styleOf(page, '#btn-reset', ['transition-property', 'transition-duration']);
    assert.match(reset['transition-property'], /filter/);
    assert.equal(reset['transition-duration'].split(', ')[reset['transition-property'].split(', ').indexOf('filter')], '1s');

    await hideOverlay(page);
    await page.evaluate(() => document.getElementById('btn-bypass').classList.add('on'));
    try {
      await finishTransitions(page);
      assert.deepEqual(await filters(), {
        meterRow: 'grayscale(1)', reset: 'grayscale(1)', ok: 'grayscale(1)', bypass: 'none', logos: ['none', 'none'],
      });
      assert.equal((await styleOf(page, '#btn-bypass', ['background-color']))['background-color'], 'rgb(255, 205, 67)');
      await page.screenshot({ path: artifactPath('bypass-light.png') });
    } finally {
      await page.evaluate(() => document.getElementById('btn-bypass').classList.remove('on'));
      await finishTransitions(page);
      await showOverlay(page);
    }
    assert.equal((await filters()).meterRow, 'none');
  });
});

describe('correlation meter', () => {
  test('bar widths map -1, 0 and +1 to empty, the zero line and full', async () => {
    const geometry = await page.evaluate(() => {
      const track = document.querySelector('.corr-progress-wrapper');
      const inner = track.getBoundingClientRect();
      const border = parseFloat(getComputedStyle(track).borderLeftWidth);
      const left = inner.left + border;
      const width = inner.width - 2 * border;
      const bar = track.querySelector('.input-bar .progress-bar');
      const out = track.querySelector('.output-bar');
      const ends = [-1, 0, 1].map((v) => {
        bar.style.width = `${((v + 1) / 2) * 100}%`;
        return (bar.getBoundingClientRect().right - left) / width;
      });
      return {
        ends,
        barHeight: bar.getBoundingClientRect().height,
        outHeight: out.getBoundingClientRect().height,
        innerHeight: inner.height - 2 * border,
      };
    });
    assert.deepEqual(geometry.ends.map((x) => Math.round(x * 1000) / 1000), [0, 0.5, 1]);
    // Input above output, each half of the track.
    assert.equal(geometry.barHeight, geometry.innerHeight / 2);
    assert.equal(geometry.outHeight, geometry.innerHeight / 2);
  });

  test('a negative track glows at once and fades out over one second', async () => {
    const sel = '.corr-progress-wrapper';
    await page.evaluate((s) => document.querySelector(s).classList.add('negative'), sel);
    const on = await styleOf(page, sel, ['opacity', 'transition-duration'], '::before');
    await finishTransitions(page);
    const lit = await styleOf(page, sel, ['opacity'], '::before');
    await page.evaluate((s) => document.querySelector(s).classList.remove('negative'), sel);
    const off = await styleOf(page, sel, ['transition-duration', 'transition-timing-function'], '::before');
    await finishTransitions(page);
    const dark = await styleOf(page, sel, ['opacity'], '::before');

    assert.equal(on['transition-duration'], '0.01s');
    assert.equal(lit.opacity, '0.8');
    assert.deepEqual(off, { 'transition-duration': '1s', 'transition-timing-function': 'ease-out' });
    assert.equal(dark.opacity, '0');
  });

  test('the knob dot and label turn with the knob', async () => {
    const positions = await page.evaluate(() => {
      const rotator = document.querySelector('#knob-auto-width .rotator');
      const box = (el) => {
        const r = el.getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2, w: r.width, h: r.height };
      };
      const at = (deg) => {
        rotator.style.transform = `rotate(${deg}deg)`;
        const c = box(rotator);
        const dot = box(rotator.querySelector('.indicator'));
        const label = box(rotator.querySelector('p'));
        const r = (v) => Math.round(v);
        return { dot: [r(dot.x - c.x), r(dot.y - c.y)], label: [r(label.x - c.x), r(label.y - c.y), r(label.w), r(label.h)] };
      };
      const result = { up: at(0), right: at(90) };
      rotator.style.transform = '';
      return result;
    });
    // Dot centre at 15 % from the top of the 120 px rotator: 42 px above its centre.
    assert.deepEqual(positions.up.dot, [0, -42]);
    assert.deepEqual(positions.right.dot, [42, 0]);
    // The label stays centred and its box turns with the knob: width and height swap.
    const [ux, uy, uw, uh] = positions.up.label;
    const [rx, ry, rw, rh] = positions.right.label;
    assert.deepEqual([ux, uy, rx, ry].map(Math.abs), [0, 0, 0, 0]);
    assert.ok(Math.abs(uw - uh) > 4, 'label box too square to tell');
    assert.deepEqual([rw, rh], [uh, uw]);
  });
});

describe('hover and press', () => {
  const targets = ['#btn-reset', '#knob-autoeq', '#btn-bypass'];
  for (const selector of targets) {
    const isButton = selector.startsWith('#btn');
    test(`${selector} grows to 105 % under the pointer${isButton ? ' and shrinks to 95 % when pressed' : ''}`, async () => {
      await hideOverlay(page);
      try {
        await page.hover(selector);
        await finishTransitions(page);
        const hovered = await styleOf(page, selector, ['transform', 'box-shadow']);
        assert.equal(hovered.transform, 'matrix(1.05, 0, 0, 1.05, 0, 0)');
        assert.match(hovered['box-shadow'], /^rgb\(255, 205, 67\) 0px 0px 3px 3px$/);
        if (isButton) {
          await page.mouse.down();
          await finishTransitions(page);
          assert.equal((await styleOf(page, selector, ['transform'])).transform, 'matrix(0.95, 0, 0, 0.95, 0, 0)');
          await page.mouse.up();
        }
      } finally {
        await page.mouse.move(0, 0);
        await showOverlay(page);
      }
    });
  }
});

describe('the running editor', () => {
  // A representative editor for people to look at (saved as test artefacts): overlay gone,
  // meters showing correlations, one band edited by hand, one track glowing.
  for (const mode of ['light', 'dark']) {
    test(`${mode} mode: the layout fits the window at the editor's size and larger`, async () => {
      const p = await browser.openPage({ colorScheme: mode });
      await setTheme(p, mode);
      await p.screenshot({ path: artifactPath(`overlay-${mode}.png`) });
      await hideOverlay(p);
      await p.evaluate(() => {
        const values = [[0.8, 0.6], [0.7, 0.5], [0.4, 0.3], [0.1, -0.2], [0.9, 0.8], [0.95, 0.9], [1, 1]];
        values.forEach(([input, output], band) => {
          const bar = (kind) => document.querySelector(`#correlation-bands .${kind}[data-band="${band}"] .progress-bar`);
          bar('input-bar').style.width = `${((input + 1) / 2) * 100}%`;
          bar('output-bar').style.width = `${((output + 1) / 2) * 100}%`;
          document.getElementById(`eq-band-${band}`).value = `${(band * 0.7 - 2).toFixed(1)} dB`;
        });
        document.querySelector('.output-bar[data-band="3"]').closest('.corr-progress-wrapper').classList.add('negative');
        document.getElementById('eq-band-2').classList.replace('auto', 'manual');
        document.querySelector('#knob-auto-width .rotator').style.transform = 'rotate(60deg)';
        document.querySelector('#knob-autoeq .rotator').style.transform = 'rotate(-30deg)';
      });
      await finishTransitions(p);

      for (const [width, height] of [[600, 500], [900, 750]]) {
        await p.setViewportSize({ width, height });
        await p.screenshot({ path: artifactPath(`editor-${mode}-${width}x${height}.png`) });
        // Everything a user works with lies inside the window, none of it cut off.
        const outside = await p.evaluate(() => {
          const parts = ['#correlation-meter', '#knob-auto-width', '#knob-autoeq', '#btn-reset', '#btn-bypass',
            'footer .plug-logo', 'footer .velmar-logo', '#eq-band-6', '.corr-scale-row'];
          return parts.filter((sel) => {
            const r = document.querySelector(sel).getBoundingClientRect();
            return r.width === 0 || r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight;
          });
        });
        assert.deepEqual(outside, [], `${width}x${height}`);
      }
      await p.close();
    });
  }
});

describe('self-contained', () => {
  test('the page asks for nothing beyond its own file and raises no error', () => {
    assert.deepEqual(browser.blockedRequests, []);
    assert.deepEqual(browser.pageErrors.map(String), []);
  });

  test('a request for the network would have been cut off and seen', async () => {
    const failed = await page.evaluate(() => fetch('https://example.com/font.woff2').then(() => false, () => true));
    assert.equal(failed, true);
    assert.deepEqual(browser.blockedRequests, ['https://example.com/font.woff2']);
  });
});
