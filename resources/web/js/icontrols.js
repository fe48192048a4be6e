// icontrols: page controls bound to plug-in parameters. A control holds its
// parameter's value normalised to 0..1 and converts through the parameter's
// range and display shape; while the user drags, changes are coalesced to one
// flush per animation frame.

const kDisplayLinear = 0;
const kDisplayLog = 1;
const kDisplayExp = 2;
const kDisplaySquared = 3;
const kDisplaySquareRoot = 4;
const kDisplayCubed = 5;
const kDisplayCubeRoot = 6;

// Some embedded web views predate Element.closest; the capture handling below relies on it.
(function installClosest() {
  const proto = Element.prototype;
  if (!proto.matches) {
    proto.matches = proto.msMatchesSelector || proto.webkitMatchesSelector || function (selector) {
      const found = (this.document || this.ownerDocument).querySelectorAll(selector);
      return Array.prototype.indexOf.call(found, this) !== -1;
    };
  }
  if (!proto.closest) {
    proto.closest = function (selector) {
      for (let el = this; el && el.nodeType === Node.ELEMENT_NODE; el = el.parentElement) {
        if (el.matches(selector)) return el;
      }
      return null;
    };
  }
})();

function clamp(value, lo, hi) {
  return Math.min(hi, Math.max(lo, value));
}

function stepOf(paramData) {
  const step = Number(paramData.step);
  return Number.isFinite(step) && step > 0 ? step : 0;
}

// The real value rounded to the parameter's step for display. The product is
// rounded to 9 decimals first so that float noise from the normalised round
// trip (-1.2500000000000002) does not decide which way a half goes.
function roundToStep(real, stepsPerUnit) {
  if (!(Number.isFinite(stepsPerUnit) && stepsPerUnit > 0)) return real;
  return Math.round(Number((real * stepsPerUnit).toFixed(9))) / stepsPerUnit;
}

class iControl {
  constructor(options) {
    const opts = options || {};
    this._domElement = document.getElementById(opts.id);
    this._domElement._iControlInstance = this;

    this._displayType = kDisplayLinear;
    this._label = "";
    if (opts.paramData) {
      this._paramIdx = Number(opts.paramData.id);
      this._takeRange(opts.paramData);
      this._displayType = Number(opts.paramData.displayType);
      this._label = opts.paramData.label;
      this._value = this.toNormalized(this._defaultVal);
    } else {
      this._paramIdx = -1;
      this._minVal = 0;
      this._maxVal = 1;
      this._defaultVal = 0;
      this._stepRaw = 0;
      this._step = 1;
      this._value = 0;
    }

    this._captured = false;
    this._informHostOfParamChange = true;
    this._suppressDomChange = false;
    this._deferWhileCaptured = true;
    this._dragThresholdFactor = 0.25;
    this._rafPending = false;
    this._pendingValue = null;
    this._changeCallback = () => {};
    this._receiveMessage = opts.messageId !== undefined ? opts.messageId : -1;
    this._disabled = false;
    this._uniqueId = "control_" + Date.now() + "_" + Math.random().toString(36).substr(2, 9);
    this._readGeometry();

    this._domElement.addEventListener("dblclick", (event) => {
      event.stopPropagation();
      if (this._disabled) return;
      this.setValue(this.toNormalized(this._defaultVal));
    });

    // Redraw when the element becomes visible or changes size (subclasses
    // draw in setValue).
    if (typeof ResizeObserver === "function") {
      this._resizeObserver = new ResizeObserver((entries) => {
        if (entries.some((entry) => entry.target.offsetParent !== null)) this._onShown();
      });
      this._resizeObserver.observe(this._domElement);
    }
  }

  // Applying the own value again makes a subclass draw itself.
  _onShown() {
    this.setValue(this._value);
  }

  _takeRange(paramData) {
    this._minVal = Number(paramData.min);
    this._maxVal = Number(paramData.max);
    this._defaultVal = Number(paramData.default);
    this._stepRaw = stepOf(paramData);
    this._step = this._stepRaw > 0 ? 1 / this._stepRaw : 1;
  }

  _readGeometry() {
    const style = getComputedStyle(this._domElement);
    this._height = parseFloat(style.height);
    this._width = parseFloat(style.width);
    this._left = parseFloat(style.left);
    this._top = parseFloat(style.top);
  }

  fromNormalized(v) {
    const min = this._minVal;
    const range = this._maxVal - min;
    switch (Number(this._displayType)) {
      case kDisplayLinear: return min + range * v;
      case kDisplayLog: {
        const a = Math.log(Math.max(min, 0.000001));
        const m = Math.log(this._maxVal / Math.max(min, 0.000001));
        return Math.exp(a + v * m);
      }
      case kDisplaySquared: return min + Math.pow(v, 0.5) * range;
      case kDisplaySquareRoot: return min + Math.pow(v, 2) * range;
      case kDisplayCubed: return min + Math.pow(v, 0.3) * range;
      case kDisplayCubeRoot: return min + Math.pow(v, 3) * range;
      default: return NaN; // kDisplayExp and unknown shapes have no conversion
    }
  }

  toNormalized(x) {
    const min = this._minVal;
    const t = (x - min) / (this._maxVal - min);
    switch (Number(this._displayType)) {
      case kDisplayLinear: return t;
      case kDisplayLog: {
        const a = Math.log(Math.max(min, 0.000001));
        const m = Math.log(this._maxVal / Math.max(min, 0.000001));
        return (Math.log(x) - a) / m;
      }
      case kDisplaySquared: return Math.pow(t, 2);
      case kDisplaySquareRoot: return Math.pow(t, 0.5);
      case kDisplayCubed: return Math.pow(t, 1 / 0.3);
      case kDisplayCubeRoot: return Math.pow(t, 1 / 3);
      default: return NaN;
    }
  }

  // While captured, a change smaller than a quarter step is held back so that
  // pixel jitter does not spray the host with sub-step automation.
  _captureThreshold() {
    if (!this._captured) return 0;
    const s = Number.isFinite(this._step) && this._step > 0 ? 1 / this._step : this._stepRaw;
    if (!(s > 0)) return 0;
    const next = clamp(this.fromNormalized(this._value) + s, this._minVal, this._maxVal);
    return this._dragThresholdFactor * Math.abs(this.toNormalized(next) - this._value);
  }

  setValue(value) {
    if (typeof value !== "number" || Number.isNaN(value)) return;
    value = clamp(value, 0, 1);

    if (Math.abs(value - this._value) < this._captureThreshold()) {
      this._pendingValue = value;
    } else if (value !== this._value) {
      this._value = value;
      this._pendingValue = value;
    }

    if (this._captured && this._deferWhileCaptured) {
      if (!this._rafPending) {
        this._rafPending = true;
        requestAnimationFrame(() => {
          this._rafPending = false;
          if (this._pendingValue !== null) {
            const pending = this._pendingValue;
            this._pendingValue = null;
            this._flushChange(pending);
          }
        });
      }
      return;
    }

    if (this._pendingValue !== null) {
      const pending = this._pendingValue;
      this._pendingValue = null;
      this._flushChange(pending);
    }
  }

  _flushChange(valueForPeers) {
    if (this._informHostOfParamChange) SPVFUI(this._paramIdx, this._value);
    this._changeCallback.call(this, this.fromNormalized(this._value));
    if (!this._suppressDomChange) {
      this._domElement.dispatchEvent(new Event("change", { bubbles: true }));
    }
    if (!this._informHostOfParamChange) return;
    // Peers follow silently: no SPVFUI, no DOM "change"; their callbacks still run.
    GetControlByParamId(this._paramIdx).forEach((peer) => {
      if (peer === this) return;
      peer._suppressDomChange = true;
      peer._informHostOfParamChange = false;
      try {
        peer.setValue(valueForPeers);
      } finally {
        peer._informHostOfParamChange = true;
        peer._suppressDomChange = false;
      }
    });
  }

  getValue() {
    return this._value;
  }

  setParamData(paramData) {
    if (!paramData) return;
    this._takeRange(paramData);
    this._displayType = paramData.displayType;
    this._label = paramData.label;
  }

  setDefault(x) {
    this._defaultVal = Number(x);
  }

  getDefault() {
    return this._defaultVal;
  }

  redraw() {
    this._changeCallback.call(this, this.fromNormalized(this._value));
  }

  setChangeCallback(f) {
    this._changeCallback = typeof f === "function" ? f : () => {};
  }

  setInformHostOfParamChange(flag) {
    this._informHostOfParamChange = !!flag;
  }

  setCaptured(flag) {
    this._captured = !!flag;
    this._domElement.classList.toggle("captured-control", this._captured);
  }

  isCaptured() {
    return this._captured;
  }

  getParamIdx() {
    return this._paramIdx;
  }

  getMessageIdx() {
    return this._receiveMessage;
  }

  setMessageIdx(tag) {
    this._receiveMessage = tag;
  }

  getDomElement() {
    return this._domElement;
  }

  setDisabled(flag) {
    this._disabled = !!flag;
    this._domElement.classList.toggle("disabled", this._disabled);
  }

  isDisabled() {
    return this._disabled;
  }
}

// Client position of a mouse or touch event; -1, -1 when the mouse is not
// pressed with the primary button alone.
function pointerPosition(event) {
  const touches = event.changedTouches;
  if (touches && touches.length > 0) return { x: touches[0].clientX, y: touches[0].clientY, touch: true };
  if (event.buttons === 1) return { x: event.clientX, y: event.clientY, touch: false };
  return { x: -1, y: -1, touch: false };
}

function isInsideSelect(target) {
  return !!(target && target.nodeType === Node.ELEMENT_NODE &&
    (target.tagName === "OPTION" || target.closest("select")));
}

function blurActiveElement() {
  const active = document.activeElement;
  if (active && active !== document.body && typeof active.blur === "function") active.blur();
}

class iDraggable extends iControl {
  constructor(options) {
    super(options);
    this._startX = -1;
    this._startY = -1;
    this._endX = -1;
    this._endY = -1;
    this._gearing = 4;
    this._fineMode = false;
    // Drag travel not yet taken over into the value (held back below the capture threshold),
    // carried into the next move so that slow drags add up.
    this._dragRemainder = 0;

    const el = this._domElement;
    new MutationObserver(() => this._readGeometry())
      .observe(el, { attributes: true, childList: true, subtree: true });

    el.addEventListener("mousedown", (e) => this._onPress(e));
    el.addEventListener("touchstart", (e) => this.onTouchStart(e), { passive: false });
    el.addEventListener("touchend", (e) => this.onTouchEnd(e));
    el.addEventListener("wheel", (e) => this.onWheel(e), { passive: false });
    document.addEventListener("mousemove", (e) => this._onMove(e));
    document.addEventListener("mouseup", (e) => this._onRelease(e));
    el.addEventListener("mouseenter", () => this._setHoverCursor("ns-resize"));
    el.addEventListener("mouseleave", () => this._setHoverCursor("initial"));

    // Fine mode: Shift makes every drag and wheel step a quarter as large.
    // Key repeat must not compound it, hence the flag.
    document.addEventListener("keydown", (e) => {
      if (e.key !== "Shift" || this._fineMode) return;
      this._fineMode = true;
      this._gearing *= 4;
    });
    document.addEventListener("keyup", (e) => {
      if (e.key !== "Shift" || !this._fineMode) return;
      this._fineMode = false;
      this._gearing /= 4;
    });
  }

  _setHoverCursor(cursor) {
    if (this._captured || this._disabled) return;
    this._domElement.style.cursor = cursor;
  }

  onTouchStart(event) {
    this._onPress(event);
  }

  onTouchEnd(event) {
    this._onRelease(event);
  }

  _onPress(event) {
    if (this._disabled) return;
    window._setActiveDraggable(this._uniqueId);
    controls.forEach((control) => {
      if (control !== this && control.isCaptured()) control.setCaptured(false);
    });
    const pos = pointerPosition(event);
    this._startX = pos.x;
    this._startY = pos.y;
    this._dragRemainder = 0;
    this.setCaptured(true);
  }

  _onMove(event) {
    if (this._disabled || !this._captured) return;
    const pos = pointerPosition(event);
    if (!pos.touch && pos.y !== -1) event.preventDefault(); // no text selection while dragging
    // A drag that started without a usable position (another button held)
    // only takes its start here, instead of jumping by the pointer's distance
    // from the top of the window.
    const delta = pos.y !== -1 && this._startY !== -1
      ? ((this._startY - pos.y) / this._height) * 0.5 / this._gearing
      : 0;
    const target = this._value + this._dragRemainder + delta;
    this.setValue(target);
    // What the threshold held back stays owed to the next move (nothing beyond the range).
    const owed = clamp(target, 0, 1) - this._value;
    this._dragRemainder = Number.isFinite(owed) ? owed : 0;
    this._startX = pos.x;
    this._startY = pos.y;
  }

  _onRelease(event) {
    if (this._disabled || isInsideSelect(event.target)) return;
    if (!this._captured) return;
    const pos = pointerPosition(event);
    this._endX = pos.touch ? pos.x : event.clientX;
    this._endY = pos.touch ? pos.y : event.clientY;
    this._dragRemainder = 0;
    this.setCaptured(false);
    blurActiveElement();
    this._domElement.blur();
  }

  onWheel(event) {
    if (this._disabled) return;
    event.preventDefault();
    this.setValue(this._value - (event.deltaY / 100) * 0.05 / this._gearing);
  }
}

// ---- global capture handling ----
// Acts on elements of the classes below that carry a control; pressing
// anywhere ends a capture left over from a control of that kind.

const kCaptureScopeSelector = ".draggable-input, .eq-control-point";

function scopedCaptureControls() {
  return Array.from(document.querySelectorAll(kCaptureScopeSelector))
    .map((el) => el._iControlInstance)
    .filter((control) => control);
}

function releaseScopedControl(control) {
  control.setCaptured(false);
  control.getDomElement().blur();
}

window._activeDraggableId = null;

window._resetDraggableControl = function (uniqueId) {
  scopedCaptureControls()
    .filter((control) => control._uniqueId === uniqueId)
    .forEach(releaseScopedControl);
  if (window._activeDraggableId === uniqueId) window._activeDraggableId = null;
};

window._resetAllDraggableStates = function () {
  window._activeDraggableId = null;
  scopedCaptureControls().filter((control) => control.isCaptured()).forEach(releaseScopedControl);
};

window._setActiveDraggable = function (uniqueId) {
  window._resetAllDraggableStates();
  window._activeDraggableId = uniqueId;
};

document.addEventListener("mousedown", () => {
  if (window._activeDraggableId !== null) window._resetAllDraggableStates();
});

document.addEventListener("mouseup", (event) => {
  if (window._activeDraggableId === null) return;
  const target = event.target;
  const scoped = target && target.nodeType === Node.ELEMENT_NODE ? target.closest(kCaptureScopeSelector) : null;
  if (!(scoped && scoped._iControlInstance)) window._resetAllDraggableStates();
});

// ---- value fields ----

// Applies what the user typed: an empty text is 0 (a number field reports
// anything unreadable as empty), a text that is no number changes nothing and
// the field shows the current value again.
function applyTypedValue(control, text) {
  const typed = Number(text);
  if (Number.isNaN(typed)) control.setValue(NaN); // subclasses redraw even when the value is refused
  else control.setValue(control.toNormalized(typed));
}

// Binds a separate value field (a text/number input or a select box) to a
// knob or fader.
function bindValueField(control, field) {
  if (!field) return;
  if (field.tagName === "SELECT") {
    control._dragThresholdFactor = 0;
    control._gearing = 1;
    field.addEventListener("change", (e) => {
      if (e.isTrusted) applyTypedValue(control, field.value);
    });
    return;
  }
  field.addEventListener("click", () => field.select());
  field.addEventListener("blur", () => applyTypedValue(control, field.value));
  field.addEventListener("keydown", (e) => {
    if (e.keyCode === 13) field.blur(); // leaving the field applies it
  });
}

function showRealValue(control, field) {
  if (field) field.value = String(roundToStep(control.fromNormalized(control._value), control._step));
}

// The loaded document of an embedded SVG (object element), else the element.
function drawingRoot(element) {
  if (element.tagName === "OBJECT" && element.contentDocument) return element.contentDocument;
  return element;
}

// ---- control classes ----

class iRotatingKnob extends iDraggable {
  constructor(options) {
    super(options);
    this._knob = drawingRoot(this._domElement);
    this._rotator = this._knob.querySelector(".rotator");
    this._minAngle = -135;
    this._maxAngle = 135;
    this._angle = 0;
    this._gearing = 2;
    this._inputValue = document.getElementById(options.inputValueId);
    if (this._rotator) {
      this._rotator.style.background = getComputedStyle(this._rotator).background;
      this._rotator.style.transformOrigin = "50% 50%";
    }
    bindValueField(this, this._inputValue);
    this.setValue(this._value);
  }

  updateKnob() {
    const angle = clamp(this._minAngle + (this._maxAngle - this._minAngle) * this._value,
      this._minAngle, this._maxAngle);
    if (!Number.isFinite(angle) || !this._rotator) return;
    this._angle = angle;
    this._rotator.style.transform = "rotate(" + angle + "deg)";
  }

  setValue(value) {
    super.setValue(value);
    this.updateKnob();
    showRealValue(this, this._inputValue);
  }
}

class iVerticalFader extends iDraggable {
  constructor(options) {
    super(options);
    this._cursor = drawingRoot(this._domElement).querySelector(".cursor");
    this._gearing = 0.5;
    this._inputValue = document.getElementById(options.inputValueId);
    bindValueField(this, this._inputValue);
    window.addEventListener("resize", () => this.updateFader());
    this.setValue(this._value);
  }

  updateFader() {
    if (!this._cursor || !Number.isFinite(this._value)) return;
    const travel = this._domElement.getBoundingClientRect().height - this._cursor.getBoundingClientRect().height;
    this._cursor.style.transform = "translateY(" + -this._value * travel + "px)";
  }

  setValue(value) {
    super.setValue(value);
    this.updateFader();
    showRealValue(this, this._inputValue);
  }
}

// A text field showing the real value that can be dragged, tapped or typed into.
class iDraggableInput extends iDraggable {
  constructor(options) {
    super(options);
    this._touchStartTime = 0;
    this._touchStartX = 0;
    this._touchStartY = 0;
    this._hasMoved = false;
    this._dragThreshold = 5;
    this._tapTimeThreshold = 200;

    const el = this._domElement;
    document.addEventListener("touchmove", (e) => this._onTouchMove(e));
    el.addEventListener("click", (e) => {
      if (e.isTrusted) el.select();
    });
    el.addEventListener("blur", () => applyTypedValue(this, el.value));
    el.addEventListener("keydown", (e) => {
      if (e.keyCode === 13) el.blur(); // leaving the field applies it
    });
    this.setValue(this._value);
  }

  onTouchStart(event) {
    if (this._disabled) return;
    const touch = event.changedTouches[0];
    this._touchStartTime = Date.now();
    this._touchStartX = touch.clientX;
    this._touchStartY = touch.clientY;
    this._hasMoved = false;
    event.preventDefault(); // no on-screen keyboard until a tap is recognised
    this._onPress(event);
  }

  _onTouchMove(event) {
    if (this._disabled) return;
    if (this._captured) {
      const touch = event.changedTouches[0];
      if (Math.abs(touch.clientX - this._touchStartX) > this._dragThreshold ||
          Math.abs(touch.clientY - this._touchStartY) > this._dragThreshold) {
        this._hasMoved = true;
      }
    }
    this._onMove(event);
  }

  onTouchEnd(event) {
    if (this._disabled) return;
    const el = this._domElement;
    if (!this._hasMoved && Date.now() - this._touchStartTime < this._tapTimeThreshold) {
      el.focus();
      setTimeout(() => el.select(), 10);
    }
    if (this._captured) this._onRelease(event);
  }

  _limitToFieldRange(value) {
    const el = this._domElement;
    const min = el.getAttribute("min");
    const max = el.getAttribute("max");
    const real = this.fromNormalized(value);
    if (min !== null && min !== "" && real < Number(min)) return this.toNormalized(Number(min));
    if (max !== null && max !== "" && real > Number(max)) return this.toNormalized(Number(max));
    return value;
  }

  setValue(value) {
    super.setValue(this._limitToFieldRange(value));
    this._domElement.value = String(roundToStep(this.fromNormalized(this._value), this._step));
  }
}

class iSwitch extends iControl {
  constructor(options) {
    super(options);
    this._domElement.addEventListener("click", (e) => {
      e.stopPropagation();
      if (this._disabled) return;
      this.setValue(this._value === 0 ? 1 : 0);
      this.updateSwitch();
      blurActiveElement();
    });
  }

  updateSwitch() {
    const el = this._domElement;
    if (el.tagName === "INPUT" && el.type === "checkbox") el.checked = this._value === 1;
    else el.classList.toggle("on", this._value === 1);
  }

  setValue(value) {
    super.setValue(value);
    this.updateSwitch();
  }
}

// Momentary: a click sends 1 and at once 0.
class iButton extends iControl {
  constructor(options) {
    super(options);
    this._domElement.addEventListener("click", () => {
      if (this._disabled) return;
      this.setValue(1);
      this.setValue(0);
    });
  }
}

class iSelect extends iControl {
  constructor(options) {
    super(options);
    const el = this._domElement;
    // Only the user's own choice is applied: the "change" that a flush
    // dispatches on this element would otherwise read the box before
    // setValue has written the new value into it.
    el.addEventListener("change", (e) => {
      if (!e.isTrusted || this._disabled) return;
      this._suppressDomChange = true;
      try {
        this.setValue(this.toNormalized(Number(el.value)));
      } finally {
        this._suppressDomChange = false;
      }
      blurActiveElement();
    });
  }

  setValue(value) {
    super.setValue(value);
    const real = roundToStep(this.fromNormalized(this._value), this._step);
    if (Number.isFinite(real)) this._domElement.value = String(real);
  }
}

class iRadio extends iControl {
  constructor(options) {
    super(options);
    const el = this._domElement;
    const name = el.getAttribute("name");
    this._buttons = name
      ? Array.from(document.querySelectorAll('input[type="radio"][name="' + CSS.escape(name) + '"]'))
      : [el];
    this._buttons.forEach((button) => {
      button._iControlInstance = this;
      if (button.id) {
        document.querySelectorAll('label[for="' + CSS.escape(button.id) + '"]')
          .forEach((label) => { label._iControlInstance = this; });
      }
      const parentLabel = button.parentElement && button.parentElement.closest("label");
      if (parentLabel) parentLabel._iControlInstance = this;
      button.addEventListener("click", () => {
        if (!this._disabled) this.setValue(this.toNormalized(Number(button.value)));
      });
    });
  }

  setValue(value) {
    super.setValue(value);
    const real = roundToStep(this.fromNormalized(this._value), this._step);
    this._buttons.forEach((button) => { button.checked = Number(button.value) === real; });
  }
}

class iText extends iControl {
  constructor(options) {
    super(options);
    const el = this._domElement;
    el.addEventListener("input", () => {
      if (!this._disabled) this.setValue(this.toNormalized(Number(el.value)));
    });
  }

  setValue(value) {
    super.setValue(value);
    const real = this.fromNormalized(this._value);
    // Leave the text alone while it already reads as this value, so that
    // typing "1." is not cut back to "1".
    if (Number.isFinite(real) && Number(this._domElement.value) !== real) this._domElement.value = String(real);
  }
}

// Message-bound meters: an owner feeds levels through setValue; they never
// inform the plug-in.

class iSegmentMeter extends iControl {
  constructor(options) {
    super({ id: options.id, messageId: options.messageId });
    this._informHostOfParamChange = false;
    this._meterMin = Number(options.minVal);
    this._meterMax = Number(options.maxVal);
    this._zeroVal = Number(options.zeroVal);
    this._level = this._meterMin;
    this._peak = this._meterMin;
    this._segments = Array.from(this._domElement.children);
    this._redrawPending = false;
    setInterval(() => {
      if (this._level > this._meterMin) {
        this._level -= 1;
        this._scheduleRedraw();
      }
    }, 100);
    setInterval(() => {
      this._peak = this._meterMin;
      this._scheduleRedraw();
    }, 3000);
  }

  _onShown() {
    this._scheduleRedraw();
  }

  setValue(level) {
    const whole = Math.floor(Number(level));
    if (!Number.isFinite(whole)) return;
    if (whole > this._level) this._level = whole;
    if (whole > this._peak) this._peak = whole;
    this._scheduleRedraw();
  }

  _scheduleRedraw() {
    if (this._redrawPending) return;
    this._redrawPending = true;
    requestAnimationFrame(() => {
      this._redrawPending = false;
      this._draw();
    });
  }

  _draw() {
    const lo = Math.min(this._zeroVal, this._level);
    const hi = Math.max(this._zeroVal, this._level);
    this._segments.forEach((segment) => {
      const s = Number(segment.getAttribute("data-value"));
      segment.classList.toggle("meter-on", (s >= lo && s <= hi) || s === this._peak);
    });
  }
}

const kNeedleDefaultTicks = [-20, -10, -7, -5, -3, -2, -1, 0, 1, 2, 3];
const kNeedleFollow = Math.pow(0.001, 1 / 18);
const kSvgNS = "http://www.w3.org/2000/svg";

class iNeedleVUMeter extends iControl {
  constructor(options) {
    super({ id: options.id, messageId: options.messageId });
    this._informHostOfParamChange = false;
    const ticks = options.ticks
      ? String(options.ticks).split(",").map(Number).filter(Number.isFinite)
      : [];
    this._ticks = ticks.length >= 2 ? ticks : kNeedleDefaultTicks.slice();
    this._shape = options.shape === "lin" ? "lin" : "log";
    const red = Number(options.redifabove);
    this._redIfAbove = options.redifabove !== null && options.redifabove !== undefined &&
      options.redifabove !== "" && Number.isFinite(red) ? red : 0;
    this._level = this._ticks[0];
    this._shown = this._ticks[0];
    this._buildScale();
    const animate = () => {
      this._follow();
      requestAnimationFrame(animate);
    };
    requestAnimationFrame(animate);
  }

  _onShown() {}

  // Horizontal position (0..400) of a level on the scale.
  _position(level) {
    const first = this._ticks[0];
    const last = this._ticks[this._ticks.length - 1];
    if (this._shape === "lin") return 70 + ((level - first) / (last - first)) * 260;
    return Math.exp(Math.log(1.055) * 2.1 * level) * 400 / 1.5;
  }

  // Needle angle in radians from upright.
  _angleOf(level) {
    return Math.asin(clamp((this._position(level) - 200) / 200, -1, 1));
  }

  _buildScale() {
    const svg = document.createElementNS(kSvgNS, "svg");
    svg.setAttribute("viewBox", "0 0 400 220");
    svg.setAttribute("width", "100%");
    const line = (r0, r1, angle, colour) => {
      const l = document.createElementNS(kSvgNS, "line");
      l.setAttribute("x1", 200 + r0 * Math.sin(angle));
      l.setAttribute("y1", 220 - r0 * Math.cos(angle));
      l.setAttribute("x2", 200 + r1 * Math.sin(angle));
      l.setAttribute("y2", 220 - r1 * Math.cos(angle));
      l.setAttribute("stroke", colour);
      l.setAttribute("stroke-width", "2");
      return l;
    };
    this._ticks.forEach((tick) => {
      const angle = this._angleOf(tick);
      const colour = tick > this._redIfAbove ? "red" : "currentColor";
      svg.appendChild(line(180, 200, angle, colour));
      const label = document.createElementNS(kSvgNS, "text");
      label.setAttribute("x", 200 + 160 * Math.sin(angle));
      label.setAttribute("y", 220 - 160 * Math.cos(angle));
      label.setAttribute("text-anchor", "middle");
      label.setAttribute("font-size", "16");
      label.setAttribute("fill", colour);
      label.textContent = String(tick);
      svg.appendChild(label);
    });
    this._needle = line(0, 200, 0, "currentColor");
    svg.appendChild(this._needle);
    this._domElement.appendChild(svg);
  }

  setValue(level) {
    const value = Number(level);
    if (Number.isFinite(value)) this._level = value;
  }

  _follow() {
    const target = clamp(this._level, this._ticks[0], this._ticks[this._ticks.length - 1]);
    for (let i = 0; i < 2; i++) this._shown = target + (this._shown - target) * kNeedleFollow;
    const degrees = (this._angleOf(this._shown) * 180) / Math.PI;
    this._needle.setAttribute("transform", "rotate(" + degrees + " 200 220)");
  }
}
