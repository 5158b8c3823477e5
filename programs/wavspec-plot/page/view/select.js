// The selection: a span of time, or a box of time and frequency, that the
// sound plays (sound.js). Shift and a drag over a plot, or a drag along the
// time axis, select a span; Shift, Alt and a drag over a plot select a box;
// Escape clears it. A plain drag still zooms (interaction.js): the
// selection's drags are taken on the figure before the plots see them.
//
// For scripts it is the element #selection, present while there is one: its
// data-t0, data-t1 are the span in the file's own seconds, and data-f0,
// data-f1 the box's frequencies (Hz) when it is a box. It is drawn on every
// channel, and follows the view as it zooms and pans.
(function (page) {
  "use strict";
  const {clamp, xToTime, yToFrequency, timeToX, frequencyToY} = page.scale;

  // Listens for the selection's gestures on a built view (view.js); returns
  // {clear}.
  page.listenToSelection = function (view) {
    const {size, state, channels, panels} = view;
    const {figure} = view.elements;
    const {plotBox} = view.layout;
    state.selection = null;   // {t0, t1} or {t0, t1, f0, f1}
    let element = null;
    let drag = null;          // {channel, box, x0, y0, x, y, view}

    // The selection's element, one band per channel, where the view puts it.
    function place() {
      const s = state.selection;
      if (!s) {
        if (element) element.remove();
        element = null;
        return;
      }
      if (!element) {
        element = document.createElement("div");
        element.id = "selection";
        for (let i = 0; i < panels; i++) element.appendChild(document.createElement("div"));
        figure.appendChild(element);
      }
      const v = state.view;
      element.dataset.t0 = String(s.t0);
      element.dataset.t1 = String(s.t1);
      if ("f0" in s) {
        element.dataset.f0 = String(s.f0);
        element.dataset.f1 = String(s.f1);
      } else {
        delete element.dataset.f0;
        delete element.dataset.f1;
      }
      const x0 = clamp(timeToX(v, s.t0, size.W), 0, size.W), x1 = clamp(timeToX(v, s.t1, size.W), 0, size.W);
      const y0 = "f0" in s ? clamp(frequencyToY(v, s.f1, size.H), 0, size.H) : 0;
      const y1 = "f0" in s ? clamp(frequencyToY(v, s.f0, size.H), 0, size.H) : size.H;
      Array.from(element.children).forEach((band, i) => {
        const box = plotBox(i);
        band.hidden = x1 - x0 <= 0 || y1 - y0 <= 0;
        Object.assign(band.style, {left: box.x + x0 + "px", top: box.y + y0 + "px",
                                   width: x1 - x0 + "px", height: y1 - y0 + "px"});
      });
    }

    function select(next) {
      state.selection = next;
      place();
    }
    function clear() { select(null); }

    // The plot's coordinates (CSS pixels) of a pointer event.
    function pointIn(canvas, event) {
      const r = canvas.getBoundingClientRect();
      return {x: clamp(event.clientX - r.left, 0, size.W), y: clamp(event.clientY - r.top, 0, size.H)};
    }

    // The selection a drag makes, from the view it started in.
    function dragged() {
      const v = drag.view;
      const next = {t0: xToTime(v, Math.min(drag.x0, drag.x), size.W), t1: xToTime(v, Math.max(drag.x0, drag.x), size.W)};
      if (drag.box) {
        next.f0 = yToFrequency(v, Math.max(drag.y0, drag.y), size.H);
        next.f1 = yToFrequency(v, Math.min(drag.y0, drag.y), size.H);
      }
      return next;
    }

    // Taken before the plots see it: Shift (and Alt) on a plot, or any
    // drag that starts on the time axis under the last plot.
    figure.addEventListener("pointerdown", (event) => {
      if (event.button !== 0) return;
      const plot = event.target.closest && event.target.closest("canvas.plot");
      const last = plotBox(panels - 1), r = figure.getBoundingClientRect();
      const fx = event.clientX - r.left - figure.clientLeft, fy = event.clientY - r.top - figure.clientTop;
      const onAxis = !plot && fy > last.y + last.h && fy < view.layout.figureHeight && fx >= last.x && fx <= last.x + size.W;
      if (!(plot && event.shiftKey) && !onAxis) return;
      event.preventDefault();
      event.stopPropagation();
      const channel = plot ? Number(plot.dataset.channel) - 1 : panels - 1;
      const at = pointIn(channels[channel].canvas, event);
      drag = {channel, box: Boolean(plot && event.altKey), x0: at.x, y0: at.y, x: at.x, y: at.y,
              clientX: event.clientX, moved: false, view: Object.assign({}, state.view)};
      figure.setPointerCapture(event.pointerId);
    }, {capture: true});

    figure.addEventListener("pointermove", (event) => {
      if (!drag) return;
      const at = pointIn(channels[drag.channel].canvas, event);
      drag.x = at.x;
      drag.y = at.y;
      if (Math.abs(event.clientX - drag.clientX) > 3) drag.moved = true;
      if (drag.moved) select(dragged());
    });
    const finish = (event) => {
      if (!drag) return;
      if (figure.hasPointerCapture(event.pointerId)) figure.releasePointerCapture(event.pointerId);
      // A click without a drag clears the selection.
      if (!drag.moved || event.type === "pointercancel") clear();
      drag = null;
    };
    figure.addEventListener("pointerup", finish);
    figure.addEventListener("pointercancel", finish);

    document.addEventListener("keydown", (event) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      if (!drag && !state.selection) return;
      drag = null;
      clear();
      event.preventDefault();
    });

    // The view's range is on every plot's data-*: the selection moves with it.
    new MutationObserver(place).observe(channels[0].canvas, {attributes: true, attributeFilter: ["data-t0", "data-t1", "data-f0", "data-f1"]});

    return {clear};
  };
})(wavspecPage);
