// The page's input: the pointer, the wheel and the keys on the plots, the
// level controls and the reset button, and the window's size and pixel
// ratio; each turned into a change of the view's state (view.js).
(function (page) {
  "use strict";
  const {clamp} = page.scale;

  // Whether a key pressed in `el` belongs to it: a field that takes text
  // (and, with `selects`, a drop-down list, whose arrows choose).
  const NOT_TEXT = ["button", "checkbox", "radio", "range", "reset", "submit", "color", "file", "image"];
  page.typingIn = (el, selects = false) =>
    el instanceof HTMLTextAreaElement || (el instanceof HTMLElement && el.isContentEditable) ||
    (selects && el instanceof HTMLSelectElement) || (el instanceof HTMLInputElement && !NOT_TEXT.includes(el.type));

  // Listens to everything that changes a built view (view.js); returns
  // watchPixelRatio, to start once the view is first drawn, and relayOut.
  page.listen = function (view) {
    const {size, state, channels, palettes, decoded} = view;
    const {topInput, rangeInput, colormapSelect} = view.elements;
    const {panBy, zoomTime, zoomFrequency, zoomToBox, resetView, showSpectrum, setLevels, updateReadout, requestDraw,
           draw, layOut, sizeCanvases, alignToPixels} = view;

    function pointIn(canvas, event) {
      const r = canvas.getBoundingClientRect();
      return {x: clamp(event.clientX - r.left, 0, size.W - 1e-6), y: clamp(event.clientY - r.top, 0, size.H - 1e-6)};
    }
    // A press that moves less than this far (CSS pixels) is a click.
    const CLICK_SLOP = 6;

    // Touch: one finger reads out where it is (and leaves the readout there
    // when it lifts; a tap shows the spectrum), two pinch to zoom time and
    // pan, the instant under their middle staying under it.
    function listenToTouch(canvas, channel) {
      const fingers = new Map();
      const spread = () => {
        const [a, b] = [...fingers.values()];
        return {mid: (a.clientX + b.clientX) / 2, distance: Math.max(20, Math.abs(a.clientX - b.clientX))};
      };
      canvas.addEventListener("pointerdown", (event) => {
        if (event.pointerType !== "touch" || !decoded()) return;
        event.preventDefault();
        fingers.set(event.pointerId, {clientX: event.clientX, clientY: event.clientY});
        const at = pointIn(canvas, event);
        if (fingers.size === 1) {
          state.drag = {mode: "touch", channel, x0: at.x, clientX: event.clientX, clientY: event.clientY, moved: false};
          state.pointer = {channel, x: at.x, y: at.y};
          updateReadout();
        } else if (fingers.size === 2) {
          const s = spread(), r = canvas.getBoundingClientRect();
          state.drag = {mode: "pinch", channel, view: Object.assign({}, state.view), left: r.left,
                        mid: s.mid, distance: s.distance};
        }
        requestDraw();
      });
      canvas.addEventListener("pointermove", (event) => {
        if (event.pointerType !== "touch" || !fingers.has(event.pointerId)) return;
        fingers.set(event.pointerId, {clientX: event.clientX, clientY: event.clientY});
        const drag = state.drag;
        if (drag && drag.mode === "pinch" && fingers.size === 2) {
          const s = spread(), v = drag.view, w = size.W;
          const span = (v.t1 - v.t0) * drag.distance / s.distance;
          const t = v.t0 + (drag.mid - drag.left) / w * (v.t1 - v.t0);
          const t0 = t - (s.mid - drag.left) / w * span;
          view.setView({t0, t1: t0 + span});
        } else if (drag && drag.mode === "touch") {
          if (Math.hypot(event.clientX - drag.clientX, event.clientY - drag.clientY) >= CLICK_SLOP) drag.moved = true;
          const at = pointIn(canvas, event);
          state.pointer = {channel, x: at.x, y: at.y};
          updateReadout();
          requestDraw();
        }
      });
      const lift = (event) => {
        if (event.pointerType !== "touch" || !fingers.delete(event.pointerId)) return;
        const drag = state.drag;
        if (drag && drag.mode === "touch" && event.type === "pointerup" && !drag.moved) showSpectrum(channel, drag.x0);
        if (drag && (drag.mode === "touch" || fingers.size === 0)) state.drag = null;
        requestDraw();
      };
      canvas.addEventListener("pointerup", lift);
      canvas.addEventListener("pointercancel", lift);
    }

    function listenTo(canvas, channel) {
      listenToTouch(canvas, channel);
      canvas.addEventListener("pointermove", (event) => {
        if (event.pointerType === "touch" || !decoded()) return;
        const {W, H} = size;
        const at = pointIn(canvas, event);
        const drag = state.drag;
        if (drag) {
          if (Math.hypot(event.clientX - drag.clientX, event.clientY - drag.clientY) >= CLICK_SLOP) drag.moved = true;
          if (drag.mode === "pan") {
            panBy(drag.view, (drag.clientX - event.clientX) / W, (event.clientY - drag.clientY) / H);
            state.pointer = {channel, x: at.x, y: at.y};
          } else {
            drag.x = at.x;
            drag.y = at.y;
          }
        }
        if (!drag || drag.mode !== "pan") state.pointer = {channel: drag ? drag.channel : channel, x: at.x, y: at.y};
        updateReadout();
        requestDraw();
      });
      canvas.addEventListener("pointerleave", (event) => {
        // A lifted finger leaves its readout.
        if (state.drag || event.pointerType === "touch") return;
        state.pointer = null;
        updateReadout();
        requestDraw();
      });
      canvas.addEventListener("pointerdown", (event) => {
        // The keys are the page's again once the plot is pressed.
        const focused = document.activeElement;
        if (focused instanceof HTMLElement && focused !== document.body) focused.blur();
        if (event.pointerType === "touch" || !decoded()) return;
        const pan = event.button === 1 || (event.button === 0 && (event.altKey || event.ctrlKey || event.metaKey));
        if (event.button !== 0 && !pan) return;
        event.preventDefault();
        canvas.setPointerCapture(event.pointerId);
        const at = pointIn(canvas, event);
        // A click with Ctrl (or ⌘) sets marker A, with Alt marker B (marks.js).
        const marker = !pan || event.button !== 0 ? null : event.altKey ? "b" : "a";
        state.drag = {mode: pan ? "pan" : "zoom", channel, x0: at.x, y0: at.y, x: at.x, y: at.y, marker,
                      clientX: event.clientX, clientY: event.clientY, view: Object.assign({}, state.view), moved: false};
        canvas.classList.toggle("panning", pan);
      });
      const finish = (event) => {
        const drag = state.drag;
        if (!drag || drag.mode === "touch" || drag.mode === "pinch") return;
        state.drag = null;
        canvas.classList.remove("panning");
        if (canvas.hasPointerCapture(event.pointerId)) canvas.releasePointerCapture(event.pointerId);
        if (event.type === "pointerup" && drag.mode === "zoom") {
          if (drag.moved) zoomToBox(drag);
          else showSpectrum(drag.channel, drag.x0);
        } else if (event.type === "pointerup" && drag.mode === "pan" && !drag.moved && drag.marker && view.setMarker) {
          view.setMarker(drag.marker, drag.channel, drag.x0, drag.y0);
        }
        requestDraw();
      };
      canvas.addEventListener("pointerup", finish);
      canvas.addEventListener("pointercancel", finish);
      // No autoscroll on the middle button, no menu on Ctrl-click.
      canvas.addEventListener("mousedown", (event) => { if (event.button === 1) event.preventDefault(); });
      canvas.addEventListener("contextmenu", (event) => { if (event.ctrlKey) event.preventDefault(); });
      canvas.addEventListener("dblclick", (event) => {
        event.preventDefault();
        resetView();
      });
      canvas.addEventListener("wheel", (event) => {
        event.preventDefault();
        if (!decoded()) return;
        const unit = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? 400 : 1;
        // A sideways swipe (a trackpad's) pans; with Shift held some
        // browsers turn the wheel sideways, which still zooms frequency.
        if (!event.shiftKey && Math.abs(event.deltaX) > Math.abs(event.deltaY)) {
          panBy(state.view, event.deltaX * unit / size.W, 0);
          return;
        }
        const delta = (event.deltaY || event.deltaX) * unit;
        const factor = Math.exp(clamp(delta, -600, 600) * 0.002);
        const at = pointIn(canvas, event);
        state.pointer = {channel, x: at.x, y: at.y};
        if (event.shiftKey) zoomFrequency(factor, at.y);
        else zoomTime(factor, at.x);
      }, {passive: false});
    }

    channels.forEach((channel, i) => listenTo(channel.canvas, i));

    // The page's keys, wherever the focus is but in a field that takes text.
    document.addEventListener("keydown", (event) => {
      if (page.typingIn(event.target)) return;
      if (event.ctrlKey || event.metaKey || event.altKey) return;
      if (!decoded()) return;
      const {W} = size;
      const step = event.shiftKey ? 0.5 : 0.1;
      const moves = {ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, step], ArrowDown: [0, -step]};
      if (event.key in moves) {
        panBy(state.view, moves[event.key][0], moves[event.key][1]);
      } else if (event.key === "0") {
        resetView();
      } else if (event.key === "+" || event.key === "=") {
        zoomTime(1 / 1.5, W / 2);
      } else if (event.key === "-") {
        zoomTime(1.5, W / 2);
      } else if (event.key === "Escape" && state.drag) {
        state.drag = null;
        requestDraw();
      } else {
        return;
      }
      event.preventDefault();
    });

    topInput.addEventListener("input", setLevels);
    rangeInput.addEventListener("input", setLevels);
    // Leaving a field that does not hold a level puts back the one in use.
    for (const input of [topInput, rangeInput])
      input.addEventListener("change", () => {
        topInput.value = String(state.top);
        rangeInput.value = String(state.range);
      });
    colormapSelect.addEventListener("change", () => {
      if (colormapSelect.value in palettes) state.colormap = colormapSelect.value;
      requestDraw();
    });
    view.elements.reset.addEventListener("click", resetView);
    // A new window size, or a bar over the plots that got taller or
    // shorter, lays the page out again.
    function relayOut() {
      layOut();
      if (!decoded()) return;
      sizeCanvases();
      updateReadout();
      draw();
    }
    window.addEventListener("resize", relayOut);

    function watchPixelRatio() {
      const query = matchMedia("(resolution: " + (window.devicePixelRatio || 1) + "dppx)");
      query.addEventListener("change", () => {
        sizeCanvases();
        updateReadout();
        draw();
        watchPixelRatio();
      }, {once: true});
    }

    return {watchPixelRatio, relayOut};
  };
})(wavspecPage);
