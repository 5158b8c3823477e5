// The page's input: the pointer, the wheel and the keys on the plots, the
// level controls and the reset button, and the window's size and pixel
// ratio; each turned into a change of the view's state (view.js).
(function (page) {
  "use strict";
  const {clamp} = page.scale;

  // Listens to everything that changes a built view (view.js); returns
  // watchPixelRatio, to start once the view is first drawn.
  page.listen = function (view) {
    const {W, H, state, channels, palettes} = view;
    const {topInput, rangeInput, colormapSelect} = view.elements;
    const {panBy, zoomTime, zoomFrequency, zoomToBox, resetView, showSpectrum, setLevels, updateReadout, requestDraw,
           draw, sizeCanvases, alignToPixels} = view;

    function pointIn(canvas, event) {
      const r = canvas.getBoundingClientRect();
      return {x: clamp(event.clientX - r.left, 0, W - 1e-6), y: clamp(event.clientY - r.top, 0, H - 1e-6)};
    }

    function listenTo(canvas, channel) {
      canvas.addEventListener("pointermove", (event) => {
        const at = pointIn(canvas, event);
        const drag = state.drag;
        if (drag) {
          if (Math.abs(event.clientX - drag.clientX) > 3 || Math.abs(event.clientY - drag.clientY) > 3) drag.moved = true;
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
      canvas.addEventListener("pointerleave", () => {
        if (state.drag) return;
        state.pointer = null;
        updateReadout();
        requestDraw();
      });
      canvas.addEventListener("pointerdown", (event) => {
        const pan = event.button === 1 || (event.button === 0 && (event.altKey || event.ctrlKey || event.metaKey));
        if (event.button !== 0 && !pan) return;
        event.preventDefault();
        canvas.setPointerCapture(event.pointerId);
        const at = pointIn(canvas, event);
        state.drag = {mode: pan ? "pan" : "zoom", channel, x0: at.x, y0: at.y, x: at.x, y: at.y,
                      clientX: event.clientX, clientY: event.clientY, view: Object.assign({}, state.view), moved: false};
        canvas.classList.toggle("panning", pan);
      });
      const finish = (event) => {
        const drag = state.drag;
        if (!drag) return;
        state.drag = null;
        canvas.classList.remove("panning");
        if (canvas.hasPointerCapture(event.pointerId)) canvas.releasePointerCapture(event.pointerId);
        if (event.type === "pointerup" && drag.mode === "zoom") {
          if (drag.moved) zoomToBox(drag);
          else showSpectrum(drag.channel, drag.x0);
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
        // With Shift held some browsers turn the wheel sideways.
        let delta = event.deltaY || event.deltaX;
        if (event.deltaMode === 1) delta *= 16;
        else if (event.deltaMode === 2) delta *= 400;
        const factor = Math.exp(clamp(delta, -600, 600) * 0.002);
        const at = pointIn(canvas, event);
        state.pointer = {channel, x: at.x, y: at.y};
        if (event.shiftKey) zoomFrequency(factor, at.y);
        else zoomTime(factor, at.x);
      }, {passive: false});
    }

    channels.forEach((channel, i) => listenTo(channel.canvas, i));

    document.addEventListener("keydown", (event) => {
      if (event.target instanceof HTMLInputElement || event.target instanceof HTMLSelectElement) return;
      if (event.ctrlKey || event.metaKey || event.altKey) return;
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
    window.addEventListener("resize", alignToPixels);

    function watchPixelRatio() {
      const query = matchMedia("(resolution: " + (window.devicePixelRatio || 1) + "dppx)");
      query.addEventListener("change", () => {
        sizeCanvases();
        updateReadout();
        draw();
        watchPixelRatio();
      }, {once: true});
    }

    return {watchPixelRatio};
  };
})(wavspecPage);
