// wavspec-plot's interactive page, started: the data read from the page
// (html_view.h), the view built, its input listened to, the tiles decoded
// and the first picture painted. Nothing here makes a request: the data are
// in the page, the fonts are the system's.
//
// The page's only global is window.wavspecTest, for its tests (tests/
// browser); scripts should keep to the elements and data-* attributes that
// README.md names. It holds:
//   ready            a promise, settled once the first picture is painted
//   firstPaint       performance.now() at that moment
//   data             the page's data, as parsed
//   state            the live state: view {t0, t1, f0, f1, log}, top, range,
//                    colormap, pointer, slice, drag, selection, playhead,
//                    markers {a, b}, harmonic {mode, f0}, held, difference
//   marks, spectra, measurements   the markers' and harmonic cursor's,
//                    the held spectra's and the selection's controls
//                    (setMarker, setHarmonic, hold, release …)
//   measure          measure.js's functions, to check them in the page
//   source           with a server's data source: what it last showed
//   sound.level()    the mean square of the sound going out, once one
//                    channel alone has been chosen (else null)
//   labels           the label files as the page edits them, and write(file,
//                    format): their bytes in a format (labels.js)
//   timeTicks(view, pixels, minSpacing), frequencyTicks(view, pixels,
//   minSpacing)      the axes as this input draws them: {ticks [{value,
//                    label, minor}], title}
(function (page) {
  "use strict";
  const data = JSON.parse(document.getElementById("wavspec-data").textContent);
  const view = page.view(data);
  const test = {data, state: view.state, timeTicks: view.timeTicks, frequencyTicks: view.frequencyTicks, measure: page.measure};

  test.ready = (async () => {
    view.buildPage();
    const input = page.listen(view);
    page.listenToSelection(view);
    test.labels = page.listenToLabels(view);
    test.sound = page.listenToSound(view);
    test.marks = page.listenToMarks(view);
    test.spectra = page.listenToSpectra(view);
    test.measurements = page.listenToMeasurements(view);
    // The plots share the height that the rest of the page leaves them:
    // the bars the modules above added take theirs, and so does a bar
    // added later or whose line wraps or unwraps.
    const main = document.getElementById("view");
    if (window.ResizeObserver) {
      const observer = new ResizeObserver(() => input.relayOut());
      const watch = () => [...main.children].forEach((e) => {
        if (e.id !== "figure" && e.id !== "slice") observer.observe(e);
      });
      watch();
      new MutationObserver(watch).observe(main, {childList: true});
    }
    input.relayOut();
    view.updateReadout();
    await view.decode();
    view.sizeCanvases();
    view.draw();
    input.watchPixelRatio();
    // A server's data source (wavspec-view): its first view in.
    if (page.source) test.source = await page.source(view);
    test.firstPaint = performance.now();
    document.getElementById("loading").remove();
    view.elements.figure.dataset.ready = "true";
  })();
  test.ready.catch((error) => {
    view.elements.figure.textContent = "The spectrogram could not be drawn: " + error;
    console.error(error);
  });

  window.wavspecTest = test;
})(wavspecPage);
