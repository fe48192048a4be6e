// Main script of the editor page: turns the plug-in's tagged messages into the
// learning overlay, the band correlation meters, the band-field colouring and
// the About box, and sends the page's own commands (learning reset, editor
// size, colour-mode preference). Everything is set up once the glue has built
// the controls and raised "ControlSetup".

const kMsgTagPluginInfo = -2;
const kMsgTagCorrelationReport = 97;
const kMsgTagAutoSideGain = 93;
const kMsgTagUserPresetList = 200;
const kMsgTagLearning = -900;
const kMsgTagResetLearning = -901;
const kMsgTagResizeEditor = -99;
const kMsgTagSetPreferences = 999;

const kNumBands = 7;
const kOverlayFadeMs = 300;

// Band gain fields count as changed by hand when they differ from their
// (learned) default by more than this, in normalised units.
const kManualTolerance = 0.01;

function setBandFieldClass(element, manual) {
  element.classList.remove("auto", "manual");
  element.classList.add(manual ? "manual" : "auto");
}

// ---- meter module ----

function _createDuskfieldControls() {
  const corrInputTargets = new Array(kNumBands).fill(0);
  const corrOutputTargets = new Array(kNumBands).fill(0);
  const corrInputValues = new Array(kNumBands).fill(0);
  const corrOutputValues = new Array(kNumBands).fill(0);
  const corrDecayTime = 600; // ms
  let corrLastUpdateTime = null;
  let animationFrame = null;

  function bandBars(bands, i) {
    return {
      input: bands.querySelector('.input-bar[data-band="' + i + '"]'),
      output: bands.querySelector('.output-bar[data-band="' + i + '"]'),
    };
  }

  function setBarWidth(bar, value) {
    const inner = bar && bar.querySelector(".progress-bar");
    if (inner) inner.style.width = ((value + 1) / 2) * 100 + "%";
  }

  function animateCorrelationMeters() {
    animationFrame = null;
    const bands = document.getElementById("correlation-bands");
    if (!bands) return;
    // A fixed step per frame, as if frames came every 16.67 ms.
    const k = Math.exp(-16.67 / corrDecayTime);
    for (let i = 0; i < kNumBands; i++) {
      corrInputValues[i] = corrInputTargets[i] + (corrInputValues[i] - corrInputTargets[i]) * k;
      corrOutputValues[i] = corrOutputTargets[i] + (corrOutputValues[i] - corrOutputTargets[i]) * k;
      const bars = bandBars(bands, i);
      setBarWidth(bars.input, corrInputValues[i]);
      setBarWidth(bars.output, corrOutputValues[i]);
      const track = bars.input && bars.input.closest(".corr-progress-wrapper");
      if (track) track.classList.toggle("negative", corrOutputValues[i] < -0.05);
    }
    animationFrame = requestAnimationFrame(animateCorrelationMeters);
  }

  function updateMultiBandCorrelation(report) {
    if (!report || !report.input || !report.output) return;
    corrLastUpdateTime = Date.now();
    const learning = report.learning || false;
    const count = Math.min(kNumBands, report.input.length);
    for (let i = 0; i < count; i++) {
      corrInputTargets[i] = clamp(report.input[i], -1, 1);
      corrOutputTargets[i] = clamp(report.output[i], -1, 1);
    }
    const bands = document.getElementById("correlation-bands");
    if (bands) {
      for (let i = 0; i < count; i++) {
        const learned = report.learned ? report.learned[i] === true : false;
        const bars = bandBars(bands, i);
        [bars.input, bars.output].forEach((bar) => {
          if (!bar) return;
          bar.classList.toggle("learning", learning && !learned);
          bar.classList.toggle("learned", learned);
        });
      }
    }
    if (animationFrame === null) animationFrame = requestAnimationFrame(animateCorrelationMeters);
  }

  return {
    init() {
      document.duskfield.updateMultiBandCorrelation = updateMultiBandCorrelation;
    },
    updateMultiBandCorrelation,
  };
}

// ---- tagged messages from the plug-in ----

function decodePayloadText(base64) {
  try {
    return atob(base64); // one character per byte
  } catch (e) {
    return ""; // not base64: handled like any payload that is no JSON
  }
}

function showLearningReport(r) {
  const learning = r.learning || false;
  let learned = r.learnedCount || 0;
  if (r.postEqWidebandLearned === true) learned += 1;
  const total = (r.totalBands || 7) + 1; // the bands plus the whole-band analysis
  // The plug-in's count already includes the post-EQ item, so adding it again can
  // pass the total while one item is still searching; never show more than full.
  learned = Math.min(learned, total);
  const progress = (learned / total) * 100;

  const overlay = document.getElementById("learning-overlay");
  if (overlay) {
    if (learning) {
      overlay.style.display = "flex";
      overlay.style.visibility = "visible";
      overlay.style.opacity = "1";
      overlay.style.transition = "opacity 0.3s ease";
    } else {
      overlay.style.opacity = "0";
      // Only a fade that is still in force takes the overlay out of the
      // layout: a report or RESET that showed it again in the meantime wins.
      setTimeout(() => {
        if (overlay.style.opacity === "0") overlay.style.display = "none";
      }, kOverlayFadeMs);
    }
  }

  const bar = document.getElementById("learning-progress-bar");
  if (bar) bar.style.width = progress + "%";

  const status = document.getElementById("learning-status");
  if (status && learning) {
    if (learned > 0 && learned < total) status.textContent = "Learning: " + learned + "/" + total + " bands";
    else if (learned > 0 && learned === total) status.textContent = "Learning complete!";
    else status.textContent = "Learning Audio";
  }
}

// Fills the About box's placeholders as text, never as markup: the values
// come from a message.
function fillAboutPlaceholder(root, placeholder, value) {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const at = node.nodeValue.indexOf(placeholder);
    if (at === -1) continue;
    node.nodeValue = node.nodeValue.slice(0, at) + String(value) + node.nodeValue.slice(at + placeholder.length);
    return;
  }
}

function applyPluginInfo(text) {
  const info = JSON.parse(text);
  if (info.tilt === undefined || info.tilt === null) info.tilt = -4.5;
  if (info.dbRange === undefined || info.dbRange === null) info.dbRange = -90;
  document.plugInfo = info;

  const about = document.getElementById("aboutModal");
  if (about) {
    fillAboutPlaceholder(about, "{plugInfo.version}", info.version);
    fillAboutPlaceholder(about, "{plugInfo.buildDate}", info.buildDate);
    fillAboutPlaceholder(about, "{plugInfo.copyright}", info.copyright);
  }
  handleUIModeChange(info.dark);
}

function applyLearningResult(r) {
  if (r.msg !== "done") return;
  const overlay = document.getElementById("learning-overlay");
  if (overlay) overlay.style.display = "none";
  if (!Array.isArray(r.gains) || r.gains.length === 0) return;

  const count = Math.min(r.gains.length, kNumBands);
  for (let i = 0; i < count; i++) {
    const gain = Math.round(r.gains[i] * 10) / 10;
    const learnedDefault = Array.isArray(r.defaults) && r.defaults[i] != null ? r.defaults[i] : 0;
    const manual = Math.abs(gain - learnedDefault) > 0.01; // dB
    const control = GetControlById("eq-band-" + i);
    if (control) {
      control.setDefault(learnedDefault);
      control.redraw();
    }
    const element = document.getElementById("eq-band-" + i);
    if (element) setBandFieldClass(element, manual);
  }
}

function OnArbitraryMessage(msgTag, msgVal) {
  const text = decodePayloadText(msgVal);
  switch (Number(msgTag)) {
    case kMsgTagCorrelationReport:
      try {
        const r = JSON.parse(text);
        document.duskfield.corrMeter = r;
        showLearningReport(r);
        if (document.duskfield.updateMultiBandCorrelation) document.duskfield.updateMultiBandCorrelation(r);
      } catch (e) {
        console.error("Error parsing multi-band correlation data:", e);
      }
      break;
    case kMsgTagAutoSideGain:
      try {
        const r = JSON.parse(text);
        if (r.autoSideGain !== undefined) document.duskfield.autoSideGain = r.autoSideGain;
      } catch (e) {
        console.error("Error parsing auto side gain data:", e);
      }
      break;
    case kMsgTagPluginInfo:
      applyPluginInfo(text); // a record that does not parse throws and changes nothing
      break;
    case kMsgTagUserPresetList:
      try {
        JSON.parse(text); // the page shows no preset list
      } catch (e) {
        console.error("Error parsing presets:", e);
      }
      break;
    case kMsgTagLearning:
      try {
        applyLearningResult(JSON.parse(text));
      } catch (e) {
        console.error("Error parsing learning message:", e);
      }
      break;
  }
}

// ---- colour mode ----

const kDarkSchemeQuery = "(prefers-color-scheme: dark)";
let schemeListenerRegistered = false;

function _registerSchemeMediaListenerOnce() {
  if (schemeListenerRegistered || !window.matchMedia) return;
  schemeListenerRegistered = true;
  const query = window.matchMedia(kDarkSchemeQuery);
  const follow = () => {
    if (document.plugInfo) handleUIModeChange(document.plugInfo.dark);
  };
  if (query.addEventListener) query.addEventListener("change", follow);
  else if (query.addListener) query.addListener(follow);
}

// mode 0 follows the system, 1 light, 2 dark; numbers and their texts alike.
function handleUIModeChange(mode) {
  const root = document.documentElement;
  if (mode == 1) root.setAttribute("data-bs-theme", "light");
  else if (mode == 2) root.setAttribute("data-bs-theme", "dark");
  else if (mode == 0) {
    const dark = window.matchMedia && window.matchMedia(kDarkSchemeQuery).matches;
    root.setAttribute("data-bs-theme", dark ? "dark" : "light");
  }
  _registerSchemeMediaListenerOnce();
}

function updatePreferences(dark) {
  document.plugInfo.dark = dark;
  SAMFUI(kMsgTagSetPreferences, -1, JSON.stringify({ dark: dark }));
}

function setupAboutBox() {
  const about = document.getElementById("aboutModal");
  if (!about) return;
  about.addEventListener("shown.bs.modal", () => {
    const select = document.getElementById("dark");
    if (select) {
      select.value = String(parseInt(document.plugInfo.dark, 10));
      select.addEventListener("change", () => {
        handleUIModeChange(select.value);
        updatePreferences(select.value);
      });
    }
    const form = document.getElementById("preferences");
    if (form) {
      form.addEventListener("keydown", (e) => {
        if (e.key !== "Enter" && e.keyCode !== 13) return;
        e.preventDefault();
        e.stopPropagation();
        const ok = document.getElementById("aboutModalOk");
        if (ok) ok.click();
      });
    }
  });
}

// ---- learning reset ----

function setupResetButton() {
  const button = document.getElementById("btn-reset");
  if (!button) return;
  button.addEventListener("click", (e) => {
    e.stopPropagation();
    const overlay = document.getElementById("learning-overlay");
    if (overlay) {
      overlay.style.display = "";
      overlay.style.visibility = "";
      overlay.style.opacity = "";
      setTimeout(() => {
        overlay.style.display = "flex";
        const bar = document.getElementById("learning-progress-bar");
        if (bar) bar.style.width = "0%";
        const status = document.getElementById("learning-status");
        if (status) status.textContent = "Learning Audio";
      }, 10);
    }
    SAMFUI(kMsgTagResetLearning, -1, JSON.stringify({ msg: "reset" }));
  });
}

function setupBandFieldColouring() {
  for (let i = 0; i < kNumBands; i++) {
    const control = GetControlById("eq-band-" + i);
    if (!control) continue;
    control.setChangeCallback(function () {
      const manual = Math.abs(this.getValue() - this.toNormalized(this.getDefault())) > kManualTolerance;
      setBandFieldClass(this.getDomElement(), manual);
    });
  }
}

// ---- editor resize ----

function dragResize(event) {
  const x = clamp(event.clientX, document.uiminwidth, document.uimaxwidth);
  const y = x / document.uiratio;
  SAMFUI(kMsgTagResizeEditor, -1, JSON.stringify({ x: x, y: y }));
}

function addResizeHandle() {
  const handle = document.createElement("div");
  Object.assign(handle.style, {
    position: "absolute",
    right: "0",
    bottom: "0",
    width: "48px",
    height: "48px",
    borderBottom: "8px solid rgb(255,205,67)",
    borderRight: "8px solid rgb(255,205,67)",
    // The main container and footer stack at 1000 and would cover the
    // handle; the learning overlay (10000) and the About box stay above it.
    zIndex: "1001",
  });
  handle.addEventListener("mouseover", () => { handle.style.cursor = "nwse-resize"; });
  handle.addEventListener("mouseout", () => { handle.style.cursor = "initial"; });
  handle.addEventListener("mousedown", () => window.addEventListener("mousemove", dragResize));
  window.addEventListener("mouseup", () => window.removeEventListener("mousemove", dragResize));
  document.body.appendChild(handle);
}

// ---- iPhone and iPad web views ----

function detectIOS() {
  const ua = navigator.userAgent || "";
  const touchMac = navigator.platform === "MacIntel" && navigator.maxTouchPoints > 1;
  const mobileDevice = /iPad|iPhone|iPod/.test(ua) || touchMac;
  return {
    isIOS: mobileDevice || ua.includes("iOS"),
    mobileDevice,
    phone: /iPhone|iPod/.test(ua),
    tablet: ua.includes("iPad") || touchMac,
  };
}

function resetViewport() {
  window.scrollTo(0, 0);
  document.body.style.transform = "";
  document.documentElement.style.transform = "";
  document.body.style.height = "100vh";
  setTimeout(() => { document.body.style.height = ""; }, 10);
}

function setupOnScreenKeyboardHandling() {
  const viewport = window.visualViewport;
  const initialHeight = window.innerHeight;
  document.duskfield.keyboardVisible = false;
  if (viewport) {
    viewport.addEventListener("resize", () => {
      const covered = initialHeight - viewport.height;
      if (covered > 150 && !document.duskfield.keyboardVisible) {
        document.duskfield.keyboardVisible = true;
      } else if (covered < 50 && document.duskfield.keyboardVisible) {
        document.duskfield.keyboardVisible = false;
        resetViewport();
      }
    });
    viewport.addEventListener("scroll", () => {
      if (document.duskfield.keyboardVisible) window.scrollTo(0, 0);
    });
  }
  document.addEventListener("focusout", (e) => {
    const field = e.target;
    if (!field || (field.tagName !== "INPUT" && field.tagName !== "TEXTAREA")) return;
    setTimeout(() => {
      if (document.activeElement !== field) resetViewport();
    }, 100);
  });
}

// ---- fallbacks for web views without aspect-ratio or :has() ----

function _polyfillAspectRatio() {
  if (window.CSS && CSS.supports && CSS.supports("aspect-ratio", "1 / 1")) return;
  const squareKnobs = () => {
    document.querySelectorAll(".knob .rotator").forEach((rotator) => {
      // The layout width: the bounding box would include the knob's rotation (and the hover
      // scale), and a turned knob would grow taller on every pass.
      const width = rotator.offsetWidth;
      if (width > 0) rotator.style.height = width + "px";
    });
  };
  squareKnobs();
  [50, 300, 1000].forEach((ms) => setTimeout(squareKnobs, ms));
  window.addEventListener("resize", squareKnobs);
}

function supportsHasSelector() {
  try {
    return document.querySelector("html:has(body)") !== null;
  } catch (e) {
    return false;
  }
}

function _polyfillHas() {
  if (supportsHasSelector()) return;
  const root = document.documentElement;

  const bypass = document.getElementById("btn-bypass");
  const applyBypassGrayscale = () => {
    const on = !!bypass && bypass.classList.contains("on");
    document.querySelectorAll("#main-container div.row, .btn:not(#btn-bypass)")
      .forEach((el) => el.classList.toggle("vl-bypass-grayscale", on));
  };
  applyBypassGrayscale();
  if (bypass && window.MutationObserver) {
    new MutationObserver(applyBypassGrayscale).observe(bypass, { attributes: true, attributeFilter: ["class"] });
  }

  const applySmallWindow = () => {
    const hide = window.innerHeight < 700 || root.classList.contains("ios-iphone");
    document.querySelectorAll('input[id$="-val"]').forEach((input) => {
      if (input.parentElement) input.parentElement.classList.toggle("vl-hide-on-small", hide);
    });
  };
  applySmallWindow();
  window.addEventListener("resize", applySmallWindow);
  if (window.MutationObserver) {
    new MutationObserver(applySmallWindow).observe(root, { attributes: true, attributeFilter: ["class"] });
  }
}

// ---- set-up ----

window.addEventListener("ControlSetup", () => {
  document.plugInfo = { dark: 0, tilt: -4.5, dbRange: -90 };
  document.duskfield = {
    corrMeter: { input: [], output: [], learned: [], gains: [], freqs: [] },
    updateMultiBandCorrelation: null,
  };

  _polyfillAspectRatio();
  _polyfillHas();

  window.addEventListener("ArbitraryMessage", (e) => OnArbitraryMessage(e.detail.tag, e.detail.value));
  setupResetButton();
  setupBandFieldColouring();

  const root = document.documentElement;
  document.uiratio = root.clientWidth / root.clientHeight;
  document.uiminwidth = root.clientWidth / 2;
  document.uimaxwidth = root.clientWidth * 2;

  const ios = detectIOS();
  if (ios.isIOS) {
    root.classList.add("ios");
    if (ios.phone) root.classList.add("ios-iphone");
    if (ios.tablet) root.classList.add("ios-ipad");
  } else {
    addResizeHandle();
  }

  setupAboutBox();
  if (ios.mobileDevice) setupOnScreenKeyboardHandling();

  _createDuskfieldControls().init();
});
