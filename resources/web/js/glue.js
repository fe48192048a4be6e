// Page end of the plug-in bridge: the functions the plug-in's scripts call, the
// senders that post to the plug-in through IPlugSendMsg, the control registry
// and the queues that hold what arrives before the controls exist.

// Older web views have no ResizeObserver. This stand-in polls the observed
// elements' offset sizes every 200 ms, which is enough for the page's
// "element became visible or changed size" redraws.
(function installResizeObserverFallback() {
  if (typeof window.ResizeObserver === "function") return;

  class ResizeObserver {
    constructor(callback) {
      this._callback = callback;
      this._observed = new Map(); // element -> {width, height} last reported
      this._timer = null;
    }

    observe(element) {
      if (!element || this._observed.has(element)) return;
      this._observed.set(element, { width: element.offsetWidth, height: element.offsetHeight });
      if (this._timer === null) {
        this._timer = setInterval(() => this._check(false), 200);
      }
      this._check(true);
    }

    unobserve(element) {
      this._observed.delete(element);
      if (this._observed.size === 0) this._stopTimer();
    }

    disconnect() {
      this._observed.clear();
      this._stopTimer();
    }

    _stopTimer() {
      if (this._timer !== null) {
        clearInterval(this._timer);
        this._timer = null;
      }
    }

    _check(force) {
      const entries = [];
      this._observed.forEach((last, element) => {
        const width = element.offsetWidth;
        const height = element.offsetHeight;
        if (force || width !== last.width || height !== last.height) {
          this._observed.set(element, { width, height });
          entries.push({
            target: element,
            contentRect: { width, height, top: 0, left: 0, bottom: height, right: width, x: 0, y: 0 },
          });
        }
      });
      if (entries.length > 0) this._callback(entries, this);
    }
  }

  window.ResizeObserver = ResizeObserver;
})();

const DEBUG = false;

var parameters = []; // every description received (kept for inspection only)
var controls = []; // control objects, at most one per element id
var eventQueue = []; // window events created before set-up, oldest first
var paramQueue = []; // [paramIdx, value] pairs received before set-up, oldest first
var setupReady = false;

function debugLog(...args) {
  if (!(window.__DEBUG || DEBUG)) return;
  try {
    console.log(...args);
  } catch (e) {
    // a broken console must never break the page
  }
}

// ---- senders (page -> plug-in) ----

function postToPlugin(message) {
  if (typeof IPlugSendMsg !== "function") return;
  IPlugSendMsg(message);
}

function SPVFUI(paramIdx, value) {
  postToPlugin({ msg: "SPVFUI", paramIdx: paramIdx, value: value });
}

// btoa throws for characters above U+00FF; that error goes to the caller and
// nothing is posted, so a payload is never sent half-encoded.
function SAMFUI(msgTag, ctrlTag = -1, data = 0) {
  if (typeof IPlugSendMsg !== "function") return;
  const encoded = btoa(data);
  postToPlugin({ msg: "SAMFUI", msgTag: msgTag, ctrlTag: ctrlTag, data: encoded });
}

function CTXMFUI(paramIdx, x, y, dpr, ctrlTag = -1) {
  postToPlugin({ msg: "CTXMFUI", paramIdx: paramIdx, x: x, y: y, dpr: dpr, ctrlTag: ctrlTag });
}

function EPCFUI(paramIdx) {
  postToPlugin({ msg: "EPCFUI", paramIdx: paramIdx });
}

function SMMFUI(statusByte, dataByte1, dataByte2) {
  postToPlugin({ msg: "SMMFUI", statusByte: statusByte, dataByte1: dataByte1, dataByte2: dataByte2 });
}

function SSMFUI(data = 0) {
  postToPlugin({ msg: "SSMFUI", data: data });
}

// ---- page functions (plug-in -> page) ----

function dispatchOrQueue(event) {
  if (setupReady) window.dispatchEvent(event);
  else eventQueue.push(event);
}

function SPVFD(paramIdx, val) {
  debugLog("paramIdx:", paramIdx, "value:", val);
  if (setupReady) OnParamChange(paramIdx, val);
  else paramQueue.push([paramIdx, val]);
}

function SCVFD(ctrlTag, val) {
  dispatchOrQueue(new CustomEvent("ControlChange", { detail: { tag: ctrlTag, value: val } }));
}

function decodeJsonPayload(msg) {
  try {
    return JSON.parse(atob(msg));
  } catch (e) {
    return null;
  }
}

function applyParamDescription(description) {
  parameters.push(description);
  if (description === null || typeof description !== "object") return;
  GetControlByParamId(description.id).forEach((control) => control.setParamData(description));
}

function SCMFD(ctrlTag, msgTag, msgSize, msg) {
  debugLog("SCMFD", ctrlTag, msgTag, msgSize);
  if (msgTag !== -1) return;
  SetupControls();
  const description = decodeJsonPayload(msg);
  if (description !== null) applyParamDescription(description);
}

function SAMFD(msgTag, dataSize, msg) {
  const data = decodeJsonPayload(msg);
  debugLog("SAMFD", data);

  if (data !== null && typeof data === "object" && data.id === "params") {
    SetupControls();
    debugLog("params", data.params);
    if (Array.isArray(data.params)) data.params.forEach(applyParamDescription);
    setupReady = true;
    // Values first, then events: a listener reacting to an event sees the
    // controls already holding the plug-in's values.
    while (paramQueue.length > 0) {
      const [paramIdx, val] = paramQueue.shift();
      OnParamChange(paramIdx, val);
    }
    while (eventQueue.length > 0) {
      window.dispatchEvent(eventQueue.shift());
    }
  }

  dispatchOrQueue(new CustomEvent("ArbitraryMessage", { detail: { tag: msgTag, value: msg } }));
}

function SMMFD(statusByte, dataByte1, dataByte2) {
  debugLog("Got MIDI Message", statusByte, dataByte1, dataByte2);
}

function SSMFD(offset, size, msg) {
  debugLog("Got Sysex Message");
}

// ---- control registry ----

function elementIdOf(control) {
  const element = control.getDomElement();
  return element ? element.id : undefined;
}

function AddControl(controlObj) {
  const id = elementIdOf(controlObj);
  if (controls.some((control) => elementIdOf(control) === id)) return;
  controls.push(controlObj);
}

// Loose comparison on purpose: indices come as numbers from the plug-in and
// as attribute texts from the markup.
function GetControlByParamId(id) {
  return controls.filter((control) => control.getParamIdx() == id);
}

function GetControlById(id) {
  return controls.find((control) => elementIdOf(control) === id) || null;
}

function GetControlByMessageId(id) {
  return controls.filter((control) => control.getMessageIdx() == id);
}

// A value from the plug-in: every bound control follows except the one the
// user is dragging, and none of them sends the value back.
function OnParamChange(paramIdx, val) {
  controls.forEach((control) => {
    if (control.getParamIdx() != paramIdx || control.isCaptured()) return;
    control.setInformHostOfParamChange(false);
    try {
      control.setValue(val);
      control.getDomElement().dispatchEvent(new Event("change", { bubbles: true }));
    } finally {
      control.setInformHostOfParamChange(true);
    }
  });
}

const paramControlClasses = {
  knob: (id, paramData) => new iRotatingKnob({ id, inputValueId: id + "-val", paramData }),
  "vertical-fader": (id, paramData) => new iVerticalFader({ id, inputValueId: id + "-val", paramData }),
  switch: (id, paramData) => new iSwitch({ id, paramData }),
  radio: (id, paramData) => new iRadio({ id, paramData }),
  "draggable-input": (id, paramData) => new iDraggableInput({ id, paramData }),
  select: (id, paramData) => new iSelect({ id, paramData }),
};

function SetupControls() {
  if (controls.length > 0) return;

  document.querySelectorAll("[data-messageid]").forEach((element) => {
    const attr = (name) => element.getAttribute(name);
    const messageId = attr("data-messageid");
    switch (attr("data-controltype")) {
      case "segment-meter":
        AddControl(new iSegmentMeter({
          id: element.id, minVal: attr("data-minval"), maxVal: attr("data-maxval"),
          zeroVal: attr("data-zeroval"), messageId,
        }));
        break;
      case "vumeter":
        AddControl(new iNeedleVUMeter({
          id: element.id, ticks: attr("data-ticks"), shape: attr("data-shape"),
          redifabove: attr("data-redifabove"), messageId,
        }));
        break;
    }
  });

  document.querySelectorAll("[data-paramid]").forEach((element) => {
    const make = paramControlClasses[element.getAttribute("data-controltype")];
    if (!make) return;
    const attr = (name) => element.getAttribute(name);
    const paramData = {
      id: attr("data-paramid"),
      min: attr("data-min"),
      max: attr("data-max"),
      default: attr("data-default"),
      step: attr("data-step"),
      displayType: attr("data-displaytype"),
      label: attr("data-label"),
    };
    AddControl(make(element.id, paramData));
  });

  // Synchronous: the main script's listeners exist before any held event is replayed.
  window.dispatchEvent(new CustomEvent("ControlSetup"));
}

// ---- context menu ----

function paramIdxForContextMenu(target) {
  for (let node = target; node && node !== document; node = node.parentNode) {
    if (node.nodeType !== Node.ELEMENT_NODE) continue;
    if (node.getAttribute("data-vst3-contextmenu") === "0") return -1;
    const control = node._iControlInstance;
    if (control) return typeof control.getParamIdx === "function" ? control.getParamIdx() : -1;
    if (node.hasAttribute("data-paramid")) return parseInt(node.getAttribute("data-paramid"), 10);
  }
  return -1;
}

document.addEventListener("contextmenu", (event) => {
  const paramIdx = paramIdxForContextMenu(event.target);
  if (!(paramIdx >= 0)) return;
  event.preventDefault();
  const rect = document.documentElement.getBoundingClientRect();
  const dpr = window.devicePixelRatio || 1;
  CTXMFUI(paramIdx, event.clientX - rect.left, event.clientY - rect.top, dpr);
});

// ---- ready announcement ----

(function announceReady() {
  const send = () => postToPlugin({ msg: "JSREADY" });
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", send);
  else send();
})();
