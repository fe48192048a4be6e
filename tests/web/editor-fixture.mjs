// Plays the plug-in's side of the editor page for the script tests: records what the page posts
// through IPlugSendMsg and feeds it the calls the plug-in makes (SPVFD, SAMFD). Opening the page
// goes through the shared browser helper in lib/.

const percent = (id, name) =>
  ({ default: 100, displayType: 0, id, label: '%', max: 200, min: 0, name, rate: 'control', step: 1, type: 'float' });

/** The ten parameter descriptions as the plug-in sends them with tag -1. */
export const PARAM_DESCRIPTIONS = [
  { default: 0, displayType: 0, id: 0, label: '', max: 1, min: 0, name: 'Bypass', rate: 'control', step: 1, type: 'bool' },
  percent(1, 'Width'),
  percent(2, 'AutoEQ'),
  ...[0, 1, 2, 3, 4, 5, 6].map((band) => ({
    default: 0, displayType: 0, id: 3 + band, label: 'dB', max: 6, min: -6, name: `EQ Band ${band}`,
    rate: 'control', step: 0.1, type: 'float',
  })),
];

/** Normalised values the plug-in pushes at page-ready: bypass off, both knobs at 100 %, bands at 0 dB. */
export const DEFAULT_VALUES = [0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5];

export const PLUGIN_INFO = {
  buildDate: 'Jun  5 2026', copyright: '(c) 2026 Velmar', dark: 1, factoryPresets: ['Empty'], height: 500,
  manufacturer: 'Velmar', name: 'VelmarDuskfield', numChans: 2, trackname: '', version: '1.0.0', width: 600,
};

/** Normalised value of a band gain in dB (range -6..6). */
export const bandNorm = (dB) => (dB + 6) / 12;

/** Base64 of a payload: an object goes as its JSON text, a string as it is. */
export function payload(data) {
  const text = typeof data === 'string' ? data : JSON.stringify(data);
  return Buffer.from(text, 'latin1').toString('base64');
}

/**
 * Runs in the page before its scripts. Installs a recording IPlugSendMsg and, on request, takes
 * away features so that the page's fallbacks run.
 */
function pageInit(options) {
  window.__sent = [];
  window.IPlugSendMsg = (message) => window.__sent.push(JSON.parse(JSON.stringify(message)));
  if (options.noResizeObserver) delete window.ResizeObserver;
  if (options.noHasSelector) {
    for (const proto of [Document.prototype, Element.prototype]) {
      for (const name of ['querySelector', 'querySelectorAll']) {
        const original = proto[name];
        proto[name] = function (selector) {
          if (String(selector).includes(':has(')) throw new DOMException('unsupported', 'SyntaxError');
          return original.call(this, selector);
        };
      }
    }
  }
  if (options.noAspectRatio) {
    const supports = CSS.supports.bind(CSS);
    CSS.supports = (...args) => (String(args[0]).includes('aspect-ratio') ? false : supports(...args));
  }
  if (options.userAgent) {
    Object.defineProperty(Navigator.prototype, 'userAgent', { get: () => options.userAgent });
  }
  if (options.platform) {
    Object.defineProperty(Navigator.prototype, 'platform', { get: () => options.platform });
  }
  if (options.maxTouchPoints !== undefined) {
    Object.defineProperty(Navigator.prototype, 'maxTouchPoints', { get: () => options.maxTouchPoints });
  }
}

const clockInstalled = new WeakSet();

/**
 * Opens the built page with a recording IPlugSendMsg (options: viewport, the pageInit flags, and
 * clock: true for a page whose timers and animation frames run only when the test advances them
 * with page.clock.runFor; frames come every 16 ms of that clock).
 *
 * Playwright's clock belongs to the browser context, which every page of a test file shares:
 * while it is paused no page's timers run. Call resumeClock once the timed tests are done.
 */
export async function openEditor(browser, { width, height, colorScheme, clock = false, ...flags } = {}) {
  const page = await browser.openPage({ width, height, colorScheme, init: pageInit, initArg: flags });
  if (clock) {
    if (!clockInstalled.has(browser)) {
      clockInstalled.add(browser);
      await page.clock.install();
      // Reload so that every timer of the page, from its first script on, runs on the test's clock.
      await page.reload({ waitUntil: 'load' });
    }
    await pauseASecondAhead(page);
  }
  return page;
}

/**
 * Pauses the clock a second after the page's time now, so that the timers of that second run once.
 * A clock that runs moves on between reading its time and pausing it, by more than that second on a
 * loaded machine (the pause goes from here to the browser and back more than once), and a pause at
 * a time already past is refused. Playwright stops the clock before it refuses, so the time read
 * again stays put and the second pause holds.
 */
async function pauseASecondAhead(page) {
  const pause = async () => page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  try {
    await pause();
  } catch (err) {
    if (!String(err?.message).includes('Cannot fast-forward to the past')) throw err;
    await pause();
  }
}

/** Lets time flow naturally again for every page of the browser. */
export async function resumeClock(page) {
  await page.clock.resume();
}

/** What the plug-in sends when the page reports ready: descriptions, values, information. */
export async function sendPageReady(page, { values = DEFAULT_VALUES, info = PLUGIN_INFO } = {}) {
  await page.evaluate(({ descriptions, values, info }) => {
    SAMFD(-1, 0, descriptions);
    values.forEach((value, index) => SPVFD(index, value));
    SAMFD(-2, 0, info);
  }, { descriptions: payload({ id: 'params', params: PARAM_DESCRIPTIONS }), values, info: payload(info) });
}

/** One tagged message from the plug-in (SAMFD). */
export async function sendTagged(page, tag, data) {
  await page.evaluate(({ tag, data }) => SAMFD(tag, 0, data), { tag, data: payload(data) });
}

/**
 * The messages posted since the last call, and forgets them. SAMFUI payloads are decoded into
 * "text" for convenience.
 */
export async function takeSent(page) {
  return page.evaluate(() => {
    const sent = window.__sent.splice(0);
    return sent.map((m) => (m.msg === 'SAMFUI' ? { ...m, text: atob(m.data) } : m));
  });
}

/** A correlation report (tag 97) with every member the plug-in writes; fields override. */
export function correlationReport(fields = {}) {
  const zeros = [0, 0, 0, 0, 0, 0, 0];
  return {
    freqs: [10000, 5000, 2500, 1250, 625, 312.5, 156.25], gains: [], input: zeros, learned: zeros.map(() => false),
    learnedCount: 0, learning: true, manualOverride: [], output: zeros, postEqWidebandLearned: false,
    totalBands: 7, widebandInput: 0, widebandLearned: false, widebandOutput: 1, ...fields,
  };
}
